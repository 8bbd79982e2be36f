#include "formats/QuotedPrintableLineMaker.h"

#include "core/Ascii.h"

namespace {

bool IsHex(unsigned char b) { return Ascii::HexDigits().Contains(b); }

}  // namespace

void QuotedPrintableLineMaker::Start(uint64_t position)
{
    m_partialCode.Clear();
    m_whiteSpace.clear();
    m_whiteSpaceRun = 0;
    m_out->Start(position);
}

unsigned QuotedPrintableLineMaker::TrailingWhiteSpace(ConstData text)
{
    unsigned n = text.Length();
    while (n > 0 && Ascii::LinearWhiteSpace().Contains(text[n - 1]))
        --n;
    return n;
}

void QuotedPrintableLineMaker::Flush(BufferMaster& held)
{
    if (held.FilledLength())
        m_out->Receive(held.Filled());
    held.Clear();
}

void QuotedPrintableLineMaker::FlushWhiteSpace()
{
    if (!m_whiteSpace.empty())
        m_out->Receive(ConstData(m_whiteSpace.data(), m_whiteSpace.size()));
    m_whiteSpace.clear();
}

void QuotedPrintableLineMaker::CountWhiteSpaceRuns(ConstData text)
{
    for (const unsigned char byte : text) {
        if (!Ascii::LinearWhiteSpace().Contains(byte)) {
            m_whiteSpaceRun = 0;
        } else if (++m_whiteSpaceRun > kMaxWhiteSpaceRun) {
            throw QuotedPrintableWhiteSpaceTooLong();
        }
    }
}

void QuotedPrintableLineMaker::SendDecoded(unsigned char high, unsigned char low) const
{
    const unsigned char byte = static_cast<unsigned char>(Ascii::HexDigitValue(high) * 16 + Ascii::HexDigitValue(low));
    m_out->Receive(ConstData(&byte, &byte + 1));
}

ConstData QuotedPrintableLineMaker::ContinuePartialCode(ConstData text)
{
    const unsigned char* p = text.begin();
    const unsigned char* end = text.end();
    while (m_partialCode.FilledLength() && p < end) {
        if (!IsHex(*p)) {
            Flush(m_partialCode);
            break;
        }
        if (m_partialCode.FilledLength() == 1) {
            m_partialCode.Put(*p++);
        } else {
            SendDecoded(m_partialCode.Filled()[1], *p++);
            m_partialCode.Clear();
        }
    }
    return ConstData(p, end);
}

void QuotedPrintableLineMaker::ProcessEasyText(ConstData text)
{
    const unsigned char* p = text.begin();
    const unsigned char* end = text.end();
    const unsigned char* run = p;
    while (p < end) {
        if (*p != '=') {
            ++p;
            continue;
        }
        if (p > run)
            m_out->Receive(ConstData(run, p));
        const long left = end - p;
        if (left >= 3 && IsHex(p[1]) && IsHex(p[2])) {
            SendDecoded(p[1], p[2]);
            p += 3;
        } else if (left == 1 || (left == 2 && IsHex(p[1]))) {
            m_partialCode << ConstData(p, end);  // completed by the next call, or written as text
            p = end;
        } else {
            m_out->Receive(ConstData("="));
            ++p;
        }
        run = p;
    }
    if (p > run)
        m_out->Receive(ConstData(run, p));
}

void QuotedPrintableLineMaker::Receive(ConstData text)
{
    CountWhiteSpaceRuns(text);
    const unsigned textLength = TrailingWhiteSpace(text);
    const ConstData body(text.begin(), text.begin() + textLength);
    const ConstData trailing(text.begin() + textLength, text.end());
    if (!body.IsEmpty()) {
        FlushWhiteSpace();  // the partial code was flushed when this white space was held
        ProcessEasyText(ContinuePartialCode(body));
    }
    if (!trailing.IsEmpty()) {
        Flush(m_partialCode);  // an escape interrupted by white space is text
        m_whiteSpace.append(trailing.Chars(), trailing.Length());
    }
}

void QuotedPrintableLineMaker::ReceiveLineBreak(Range<uint64_t> lineBreak)
{
    m_whiteSpace.clear();
    m_whiteSpaceRun = 0;
    Flush(m_partialCode);
    m_out->ReceiveLineBreak(lineBreak);
}

void QuotedPrintableLineMaker::ReceiveEnd(uint64_t position)
{
    m_whiteSpace.clear();
    m_whiteSpaceRun = 0;
    Flush(m_partialCode);
    m_out->ReceiveEnd(position);
}
