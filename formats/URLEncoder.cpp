#include "formats/URLEncoder.h"

#include "core/Ascii.h"
#include "text/PercentCoding.h"

namespace {

ByteSet Of(const char* bytes)
{
    ByteSet set;
    for (; *bytes; ++bytes)
        set.Add(static_cast<unsigned char>(*bytes));
    return set;
}

ByteSet Without(ByteSet set, unsigned char b)
{
    set.Remove(b);
    return set;
}

}  // namespace

const ByteSet& URLEncoder::Unreserved()
{
    static const ByteSet set = Ascii::Alphanumeric() | Of("-._~");
    return set;
}

const ByteSet& URLEncoder::SubDelims()
{
    static const ByteSet set = Of("!$&'()*+,;=");
    return set;
}

const ByteSet& URLEncoder::GenDelims()
{
    static const ByteSet set = Of(":/?#[]@");
    return set;
}

const ByteSet& URLEncoder::Reserved()
{
    static const ByteSet set = GenDelims() | SubDelims();
    return set;
}

const ByteSet& URLEncoder::PChar()
{
    static const ByteSet set = Unreserved() | SubDelims() | Of(":@%");
    return set;
}

const ByteSet& URLEncoder::Query()
{
    static const ByteSet set = PChar() | Of("/?");
    return set;
}

const ByteSet& URLEncoder::Fragment()
{
    static const ByteSet set = Query();
    return set;
}

const ByteSet& URLEncoder::SegmentNc()
{
    static const ByteSet set = Without(PChar(), ':');
    return set;
}

const ByteSet& URLEncoder::Regname()
{
    static const ByteSet set = Unreserved() | SubDelims() | Of("%");
    return set;
}

const ByteSet& URLEncoder::UserInfo()
{
    static const ByteSet set = Unreserved() | SubDelims() | Of(":%");
    return set;
}

const ByteSet& URLEncoder::PlainTextNoPercent()
{
    static const ByteSet set = [] {
        ByteSet s;
        for (unsigned b = 0x20; b <= 0x7E; ++b)
            s.Add(static_cast<unsigned char>(b));
        s.Remove('%');
        return s;
    }();
    return set;
}

bool URLEncoder::FinishEscape(Buffer& out)
{
    while (m_state != 0) {
        if (out.Full())
            return false;
        if (m_state == 2) {
            out.Put(Ascii::HexDigit(m_byte >> 4));
            m_state = 1;
        } else {
            out.Put(Ascii::HexDigit(m_byte & 0x0F));
            m_state = 0;
        }
    }
    return true;
}

void URLEncoder::operator()(ConstBuffer& in, Buffer& out)
{
    if (!FinishEscape(out))
        return;
    while (!in.AtEnd() && !out.Full()) {
        const unsigned char b = in.Get();
        if (m_set->Contains(b)) {
            out.Put(b);
            continue;
        }
        out.Put('%');
        m_byte = b;
        m_state = 2;
        if (!FinishEscape(out))
            return;
    }
}

void URLEncoder::Flush(Buffer& out) { FinishEscape(out); }

unsigned URLEncoder::EncodedLength(const UStringRef<UTF8>& text, const ByteSet& set)
{
    return PercentEncodedLength(text.begin(), text.begin() + text.SizeInUnits(), set);
}

bool URLEncoder::IsEncoded(const UStringRef<UTF8>& text, const ByteSet& set)
{
    for (const unsigned char* p = text.begin(); p < text.end(); ++p)
        if (!set.Contains(*p) && *p != '%')
            return false;
    return true;
}
