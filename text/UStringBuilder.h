#pragma once

// UStringBuilder<E>: a text receiver that collects one text into an AutoUString<E>. Each Start begins a
// new text with capacityHint units of room (256 unless set), discarding the previous one.

#include <utility>

#include "core/ArrayOf.h"
#include "text/AutoUString.h"
#include "text/UTextReceiver.h"

template <class E>
class UStringBuilder : public virtual UTextReceiver<E> {
public:
    using Unit = UnitOf<E>;
    static constexpr unsigned defaultCapacityHint = 256;

    explicit UStringBuilder(unsigned capacityHint = defaultCapacityHint) : m_capacityHint(capacityHint) {}

    unsigned CapacityHint() const { return m_capacityHint; }
    void SetCapacityHint(unsigned capacityHint) { m_capacityHint = capacityHint; }

    void Start(const E& encoding) override { m_text.Reset(encoding, 0, m_capacityHint); }
    void Receive(ConstArrayOf<Unit> units) override {
        m_text += UStringRef<E>(units.begin(), units.end(), m_text.Encoding());
    }
    void ReceiveEnd() override {}
    unsigned SizeOfReceivedBytes(ConstArrayOf<Unit> units) const override {
        return (m_text.SizeInUnits() + units.Count()) * static_cast<unsigned>(sizeof(Unit));
    }

    // The text built so far, moved out; the builder is left with an empty text.
    AutoUString<E> Finish() { return std::move(m_text); }

private:
    unsigned m_capacityHint;
    AutoUString<E> m_text;
};
