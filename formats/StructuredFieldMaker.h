#pragma once
// StructuredFieldMaker: the lexer of structured header values (RFC 822 atoms, quoted strings, comments,
// domain literals and special characters). A DataReceiver fed with a field's value bytes; it reports to a
// StructuredFieldReceiver. A backslash inside a quoted string, comment or domain literal passes the next
// byte literally, also across Receive calls; comments nest. An unclosed lexeme ends without error at
// ReceiveEnd; a byte of no class (a control byte other than the tab) throws InvalidMIMEData.

#include <cstdint>

#include "core/ByteSet.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "formats/InvalidMIMEData.h"
#include "formats/StructuredFieldReceiver.h"

class StructuredFieldMaker : public DataReceiver {
public:
    StructuredFieldMaker() = default;
    explicit StructuredFieldMaker(StructuredFieldReceiver& receiver) : m_receiver(&receiver) {}
    DataReceiver& operator()(StructuredFieldReceiver& receiver)
    {
        m_receiver = &receiver;
        return *this;
    }

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

    bool IsAtomChar(unsigned char b) const;

    static const ByteSet& Specials();
    static const ByteSet& AtomBytes();

private:
    using Step = ConstData (StructuredFieldMaker::*)(ConstData data);
    ConstData StartLexeme(ConstData data);
    ConstData AddToAtom(ConstData data);
    ConstData AddToQuotedString(ConstData data);
    ConstData AddToComment(ConstData data);
    ConstData AddToDomainLiteral(ConstData data);
    ConstData AddToDelimited(ConstData data, unsigned char closer, bool nests);
    void BeginLexeme(DataReceiver& lexeme, Step step);
    void EndLexeme();

    StructuredFieldReceiver* m_receiver = nullptr;
    DataReceiver* m_lexeme = &DataReceiver::Ignore();
    bool m_escape = false;
    uint32_t m_commentDepth = 0;
    const ByteSet* m_whiteSpace = nullptr;
    Step m_step = &StructuredFieldMaker::StartLexeme;
};
