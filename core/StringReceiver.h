#pragma once

// StringReceiver: collects a stream into an attached std::string (Start empties it).

#include <string>

#include "core/DataReceiver.h"

class StringReceiver : public virtual DataReceiver {
public:
    StringReceiver() = default;
    explicit StringReceiver(std::string& target) : m_target(&target) {}

    DataReceiver& operator()(std::string& target) {
        m_target = &target;
        return *this;
    }
    std::string* Target() const { return m_target; }

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override {}

private:
    std::string* m_target = nullptr;
};
