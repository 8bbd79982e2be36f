#pragma once
// MessageReceiver: the push interface for RFC 822-style messages: Start, each header field (StartField
// returns the receiver of the field's value, EndField ends it), StartBody (returns the receiver of the
// body's lines), ReceiveEnd. Positions are byte offsets from the start of the stream. Field names arrive
// as the parser found them (MessageMaker lower-cases them).

#include <cstdint>

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/LineReceiver.h"

class MessageReceiver {
public:
    virtual ~MessageReceiver() = default;
    virtual void Start(uint64_t position) = 0;
    virtual DataReceiver& StartField(uint64_t position, ConstData name) = 0;
    virtual void EndField(uint64_t position) = 0;
    virtual LineReceiver& StartBody(uint64_t position) = 0;
    virtual void ReceiveEnd(uint64_t position) = 0;

    // A process-wide receiver that drops everything.
    static MessageReceiver& Ignore();
};

class IgnoreMessageReceiver : public MessageReceiver {
public:
    void Start(uint64_t) override {}
    DataReceiver& StartField(uint64_t, ConstData) override { return DataReceiver::Ignore(); }
    void EndField(uint64_t) override {}
    LineReceiver& StartBody(uint64_t) override { return LineReceiver::Ignore(); }
    void ReceiveEnd(uint64_t) override {}
};
