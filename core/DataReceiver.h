#pragma once

// DataReceiver: the push interface of a byte stream. Protocol: Start() once, Receive() any number of times
// (empty ranges included), ReceiveEnd() once; a receiver may then be started again for the next stream.

#include "core/ByteSink.h"
#include "core/ConstData.h"
#include "core/ConstDataRope.h"

class DataReceiver : public ByteSink {
public:
    // Receive followed by returning the receiver, so bytes can be chained in.
    DataReceiver& operator<<(ConstData data) override;
    virtual ~DataReceiver() = default;
    virtual void Start() = 0;
    virtual void Receive(ConstData data) = 0;
    virtual void ReceiveEnd() = 0;

    // One Receive per piece, in order, empty pieces included.
    void Receive(ConstDataRopeReference rope);

    // The process-wide receiver that drops everything.
    static DataReceiver& Ignore();
};

class IgnoreDataReceiver : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData) override {}
    void ReceiveEnd() override {}
};
