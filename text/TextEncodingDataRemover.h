#pragma once

// TextEncodingDataRemover<E>: a text receiver that passes the bytes of its units on to a DataReceiver,
// dropping the encoding.

#include "core/ArrayOf.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "text/UTextReceiver.h"

template <class E>
class TextEncodingDataRemover : public virtual UTextReceiver<E> {
public:
    using Unit = UnitOf<E>;

    explicit TextEncodingDataRemover(DataReceiver& target) : m_target(&target) {}

    void Start(const E&) override { m_target->Start(); }
    void Receive(ConstArrayOf<Unit> units) override {
        const auto* begin = reinterpret_cast<const unsigned char*>(units.begin());
        m_target->Receive(ConstData(begin, begin + units.Count() * sizeof(Unit)));
    }
    void ReceiveEnd() override { m_target->ReceiveEnd(); }

private:
    DataReceiver* m_target;
};
