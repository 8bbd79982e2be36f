#pragma once

// UStringReceiver<S>: collects a text stream and, at each ReceiveEnd, hands the finished text to a string
// variable of type S (AutoUString<E> takes it by move, CopiedUString<E> as a compact copy). Until
// ReceiveEnd the variable is not touched.

#include "core/ArrayOf.h"
#include "text/UStringBuilder.h"
#include "text/UTextReceiver.h"

template <class S>
class UStringReceiver : public virtual UTextReceiver<typename S::EncodingType> {
public:
    using Encoding = typename S::EncodingType;
    using Unit = UnitOf<Encoding>;

    explicit UStringReceiver(S& destination) : m_builder(&m_ownBuilder), m_destination(&destination) {}
    UStringReceiver(const UStringReceiver&) = delete;
    UStringReceiver& operator=(const UStringReceiver&) = delete;

    void Start(const Encoding& encoding) override { m_builder->Start(encoding); }
    void Receive(ConstArrayOf<Unit> units) override { m_builder->Receive(units); }
    void ReceiveEnd() override {
        m_builder->ReceiveEnd();
        *m_destination = m_ownBuilder.Finish();
    }

protected:
    // The receiver that collects the text; a size-limited variant asks it SizeOfReceivedBytes first.
    UTextReceiver<Encoding>* m_builder;

private:
    S* m_destination;
    UStringBuilder<Encoding> m_ownBuilder;
};
