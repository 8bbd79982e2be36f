#pragma once

// UStringAppender<E>: a DataReceiver that appends a byte stream, taken as code units, to a string that
// may already hold text (a header value, a body). Attach the string with operator(); ReceiveEnd detaches
// it. Bytes received while nothing is attached are dropped.

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

template <class E>
class UStringAppender : public virtual DataReceiver {
public:
    using Unit = UnitOf<E>;
    static_assert(sizeof(Unit) == 1, "bytes are appended as units of an 8-bit encoding");

    UStringAppender() = default;

    DataReceiver& operator()(CopiedUString<E>& target) {
        m_target = &target;
        return *this;
    }

    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData data) override {
        if (!m_target) return;
        *m_target += UStringRef<E>(reinterpret_cast<const Unit*>(data.m_begin), reinterpret_cast<const Unit*>(data.m_end),
                                   m_target->Encoding());
    }
    void ReceiveEnd() override { m_target = nullptr; }

private:
    CopiedUString<E>* m_target = nullptr;
};
