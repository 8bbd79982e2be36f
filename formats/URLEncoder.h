#pragma once
// URLEncoder: the percent-encoding DataFilter of RFC 3986 with the byte sets of the URL components.
// Bytes of the encoder's set pass unchanged; every other byte becomes "%" and two lower-case hex digits.
// The component sets (PChar to UserInfo) hold "%" itself, so an existing escape passes through them;
// only PlainTextNoPercent escapes "%".

#include <cstdint>

#include "core/Buffer.h"
#include "core/ByteSet.h"
#include "core/DataFilter.h"
#include "text/UStringRef.h"

class URLEncoder : public DataFilter {
public:
    explicit URLEncoder(const ByteSet& set) : m_set(&set) {}

    using DataFilter::operator();
    void operator()(ConstBuffer& in, Buffer& out) override;
    bool Flushed() const override { return m_state == 0; }
    void Flush(Buffer& out) override;

    static const ByteSet& Unreserved();
    static const ByteSet& SubDelims();
    static const ByteSet& GenDelims();
    static const ByteSet& Reserved();
    static const ByteSet& PChar();
    static const ByteSet& Query();
    static const ByteSet& Fragment();
    static const ByteSet& SegmentNc();
    static const ByteSet& Regname();
    static const ByteSet& UserInfo();
    static const ByteSet& PlainTextNoPercent();

    // The length of the text once encoded with the set.
    static unsigned EncodedLength(const UStringRef<UTF8>& text, const ByteSet& set);
    // Every byte is in the set or is "%" (what follows a "%" is not checked).
    static bool IsEncoded(const UStringRef<UTF8>& text, const ByteSet& set);

private:
    bool FinishEscape(Buffer& out);

    const ByteSet* m_set;
    unsigned char m_byte = 0;   // the byte being escaped
    unsigned char m_state = 0;  // 0 nothing pending, 2 both digits pending, 1 the low digit pending
};
