#include "text/PercentCoding.h"

#include "core/Ascii.h"
#include "text/MakeUString.h"

namespace {

bool IsEscape(const unsigned char* p, const unsigned char* end)
{
    return end - p >= 3 && p[0] == '%' && Ascii::HexDigits().Contains(p[1]) && Ascii::HexDigits().Contains(p[2]);
}

ConstData BytesOf(const UStringRef<UTF8>& text)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(text.begin());
    return ConstData(begin, begin + text.SizeInUnits());
}

AutoUString<UTF8> TextOf(const std::string& bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return MakeUString(UStringRef<UTF8>(begin, begin + bytes.size()));
}

}  // namespace

unsigned PercentEncodedLength(const unsigned char* begin, const unsigned char* end, const ByteSet& keep)
{
    unsigned length = 0;
    for (const unsigned char* p = begin; p < end; ++p) length += keep.Contains(*p) ? 1 : 3;
    return length;
}

unsigned PercentDecodedLength(const unsigned char* begin, const unsigned char* end)
{
    unsigned length = 0;
    const unsigned char* p = begin;
    while (p < end) {
        p += IsEscape(p, end) ? 3 : 1;
        ++length;
    }
    return length;
}

std::string PercentEncode(ConstData bytes, const ByteSet& keep)
{
    std::string out;
    out.reserve(PercentEncodedLength(bytes.begin(), bytes.end(), keep));
    for (const unsigned char* p = bytes.begin(); p < bytes.end(); ++p) {
        if (keep.Contains(*p)) {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            out += static_cast<char>(Ascii::HexDigit(*p >> 4));
            out += static_cast<char>(Ascii::HexDigit(*p & 0x0F));
        }
    }
    return out;
}

std::string PercentDecode(ConstData bytes)
{
    std::string out;
    out.reserve(bytes.end() > bytes.begin() ? static_cast<size_t>(bytes.end() - bytes.begin()) : 0);
    const unsigned char* p = bytes.begin();
    while (p < bytes.end()) {
        if (IsEscape(p, bytes.end())) {
            out += static_cast<char>(Ascii::HexDigitValue(p[1]) * 16 + Ascii::HexDigitValue(p[2]));
            p += 3;
        } else {
            out += static_cast<char>(*p++);
        }
    }
    return out;
}

AutoUString<UTF8> PercentEncodeUTF8(const UStringRef<UTF8>& text, const ByteSet& keep)
{
    if (text.IsEmpty()) return AutoUString<UTF8>();
    return TextOf(PercentEncode(BytesOf(text), keep));
}

AutoUString<UTF8> PercentDecodeUTF8(const UStringRef<UTF8>& text)
{
    if (text.IsEmpty()) return AutoUString<UTF8>();
    return TextOf(PercentDecode(BytesOf(text)));
}
