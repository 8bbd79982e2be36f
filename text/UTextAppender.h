#pragma once

// UTextAppender<E>: passes the units of every text it receives to one open text of its target. Start and
// ReceiveEnd are not passed on, so several texts end up appended in the target's current text.

#include "core/ArrayOf.h"
#include "text/UTextReceiver.h"

template <class E>
class UTextAppender : public virtual UTextReceiver<E> {
public:
    using Unit = UnitOf<E>;

    explicit UTextAppender(UTextReceiver<E>& target) : m_target(&target) {}

    void Start(const E&) override {}
    void Receive(ConstArrayOf<Unit> units) override { m_target->Receive(units); }
    void ReceiveEnd() override {}

private:
    UTextReceiver<E>* m_target;
};
