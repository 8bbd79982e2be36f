#pragma once
// GuardReceiverBase: the relevance guard a masthead header maker reports the relevance text to. The base
// does nothing and finds every masthead relevant; it is the only guard the relay uses.

#include "core/DataReceiver.h"
#include "text/UStringRef.h"

class GuardReceiverBase : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData) override {}
    void ReceiveEnd() override {}
    virtual void Reset() {}
    virtual void ReceiveUTF8(const UStringRef<UTF8>&) {}
    virtual void Test() {}
    virtual bool IsRelevant() const { return true; }
};
