#pragma once

// TextEncodingDataLabeller<E>: a DataReceiver that passes its bytes on to a text receiver as code units of
// encoding E. The usual way a byte stream becomes a string:
//   producer -> TextEncodingDataLabeller<UTF8> -> UStringReceiver<CopiedUString<UTF8>> -> destination.

#include <type_traits>

#include "core/ArrayOf.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "text/UTextReceiver.h"

template <class E>
class TextEncodingDataLabeller : public virtual DataReceiver {
public:
    using Unit = UnitOf<E>;
    static_assert(sizeof(Unit) == 1, "bytes are labelled as units of an 8-bit encoding");

    explicit TextEncodingDataLabeller(UTextReceiver<E>& target, const E& encoding = E())
        : m_encoding(encoding), m_target(&target) {}

    using DataReceiver::Receive;
    void Start() override { m_target->Start(m_encoding); }
    void Receive(ConstData data) override {
        m_target->Receive(ConstArrayOf<Unit>(reinterpret_cast<const Unit*>(data.m_begin),
                                             reinterpret_cast<const Unit*>(data.m_end)));
    }
    void ReceiveEnd() override { m_target->ReceiveEnd(); }

private:
    E m_encoding;
    UTextReceiver<E>* m_target;
};
