#pragma once
// StructuredFieldReceiver: what StructuredFieldMaker reports: special characters, and a DataReceiver for
// each atom, quoted string, domain literal and comment. The extra specials are atom bytes that this
// receiver wants reported as special characters ("/" and "=" for Content-Type).

#include "core/ByteSet.h"
#include "core/DataReceiver.h"

class StructuredFieldReceiver {
public:
    StructuredFieldReceiver() = default;
    explicit StructuredFieldReceiver(const ByteSet& extraSpecials) : m_extraSpecials(&extraSpecials) {}
    virtual ~StructuredFieldReceiver() = default;

    virtual void Start() {}
    virtual void ReceiveSpecialCharacter(unsigned char) {}
    virtual DataReceiver& StartAtom() { return DataReceiver::Ignore(); }
    virtual DataReceiver& StartQuotedString() { return StartAtom(); }
    virtual DataReceiver& StartDomainLiteral() { return DataReceiver::Ignore(); }
    virtual DataReceiver& StartComment() { return DataReceiver::Ignore(); }
    virtual void ReceiveEnd() {}

    const ByteSet& ExtraSpecials() const { return *m_extraSpecials; }

private:
    const ByteSet* m_extraSpecials = &ByteSet::None();
};
