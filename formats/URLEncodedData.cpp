#include "formats/URLEncodedData.h"

#include <cstring>
#include <vector>

#include "core/Ascii.h"
#include "formats/URLDecoder.h"
#include "text/MakeUString.h"
#include "text/NamedEncodingTranscoder.h"

void URLEncodedData::DecodeInto(Buffer& out) const
{
    URLDecoder decoder;
    ConstBuffer in(begin, begin + Length());
    decoder(in, out);
    while (!decoder.Flushed() && !out.Full())
        decoder.Flush(out);
}

AutoUString<UTF8> URLEncodedData::DecodedUText() const
{
    // Without an escape the text is its own decoding.
    if (Length() == 0 || std::memchr(begin, '%', Length()) == nullptr)
        return MakeUString(UStringRef<UTF8>(begin, begin + Length()));
    std::vector<unsigned char> bytes(Length() + 1);
    Buffer out(bytes.data(), bytes.data() + Length());
    DecodeInto(out);
    return MakeUString(UStringRef<UTF8>(bytes.data(), out.position));
}

AutoUString<UTF8> URLEncodedData::DecodedUTextWithEncoding(const IANANamedTextEncoding& encoding) const
{
    std::vector<unsigned char> bytes(Length() + 1);
    Buffer out(bytes.data(), bytes.data() + Length());
    DecodeInto(out);
    return Transcode<UTF8, IANANamedTextEncoding>(UStringRef<IANANamedTextEncoding>(bytes.data(), out.position, encoding));
}

namespace {

bool IsHex(unsigned char b) { return Ascii::HexDigits().Contains(b); }

// The next unit of encoded text: the byte of an escape, or one byte.
unsigned char NextUnit(const unsigned char*& p, const unsigned char* end)
{
    if (*p == '%' && end - p >= 3 && IsHex(p[1]) && IsHex(p[2])) {
        const unsigned char b = static_cast<unsigned char>(Ascii::HexDigitValue(p[1]) * 16 + Ascii::HexDigitValue(p[2]));
        p += 3;
        return b;
    }
    return *p++;
}

}  // namespace

int32_t CompareURLEncodedData(const URLEncodedData& a, const URLEncodedData& b)
{
    const unsigned char* p = a.begin;
    const unsigned char* q = b.begin;
    const unsigned char* pe = a.begin + a.Length();
    const unsigned char* qe = b.begin + b.Length();
    while (p < pe && q < qe) {
        const unsigned char x = NextUnit(p, pe);
        const unsigned char y = NextUnit(q, qe);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (p < pe)
        return 1;
    return q < qe ? -1 : 0;
}

bool operator==(const URLEncodedData& a, const URLEncodedData& b) { return CompareURLEncodedData(a, b) == 0; }
