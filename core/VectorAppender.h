#pragma once

// VectorAppender: appends a stream to the end of a bound byte vector (Start does not clear it);
// ReceiveEnd unbinds the vector.

#include <vector>

#include "core/DataReceiver.h"

class VectorAppender : public virtual DataReceiver {
public:
    VectorAppender() = default;

    DataReceiver& operator()(std::vector<unsigned char>& target) {
        m_target = &target;
        return *this;
    }
    std::vector<unsigned char>* Target() const { return m_target; }

    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData data) override {
        if (m_target) m_target->insert(m_target->end(), data.begin(), data.end());
    }
    void ReceiveEnd() override { m_target = nullptr; }

private:
    std::vector<unsigned char>* m_target = nullptr;
};
