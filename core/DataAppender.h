#pragma once

// DataAppender: passes only the bytes on, so several streams can be appended into one receiver that its
// owner starts and ends.

#include "core/DataReceiver.h"

class DataAppender : public virtual DataReceiver {
public:
    DataAppender() = default;
    explicit DataAppender(DataReceiver& target) : m_target(&target) {}

    DataReceiver& operator()(DataReceiver& target) {
        m_target = &target;
        return *this;
    }

    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData data) override;
    void ReceiveEnd() override {}

private:
    DataReceiver* m_target = nullptr;
};
