#pragma once

// UTextConcatenator<E>: passes the units of every text it receives to one open text of its target, so that
// texts fed one after another are concatenated there. Start and ReceiveEnd are not passed on.

#include "core/ArrayOf.h"
#include "text/UTextReceiver.h"

template <class E>
class UTextConcatenator : public virtual UTextReceiver<E> {
public:
    using Unit = UnitOf<E>;

    explicit UTextConcatenator(UTextReceiver<E>& target) : m_target(&target) {}

    void Start(const E&) override {}
    void Receive(ConstArrayOf<Unit> units) override { m_target->Receive(units); }
    void ReceiveEnd() override {}

private:
    UTextReceiver<E>* m_target;
};
