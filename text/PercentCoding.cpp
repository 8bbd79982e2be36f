#include "text/PercentCoding.h"

#include "core/Ascii.h"
#include "text/MakeUString.h"
#include "text/NamedEncodingTranscoder.h"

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

namespace {

ConstData BytesOfNamed(const UStringRef<IANANamedTextEncoding>& text)
{
    return ConstData(text.begin(), text.begin() + text.SizeInUnits());
}

AutoUString<IANANamedTextEncoding> NamedOf(const std::string& bytes, const IANANamedTextEncoding& encoding)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return MakeUString(UStringRef<IANANamedTextEncoding>(begin, begin + bytes.size(), encoding));
}

void AppendEscaped(AutoUString<IANANamedTextEncoding>& out, const UStringRef<IANANamedTextEncoding>& bytes)
{
    const std::string escaped = PercentEncode(BytesOfNamed(bytes), ByteSet());
    const auto* begin = reinterpret_cast<const uint8_t*>(escaped.data());
    out += UStringRef<IANANamedTextEncoding>(begin, begin + escaped.size(), out.Encoding());
}

}  // namespace

AutoUString<IANANamedTextEncoding> PercentEncodeNamed(const UStringRef<IANANamedTextEncoding>& text, const ByteSet& keep)
{
    if (text.IsEmpty()) return AutoUString<IANANamedTextEncoding>(text.Encoding(), 0, 0);
    return NamedOf(PercentEncode(BytesOfNamed(text), keep), text.Encoding());
}

AutoUString<IANANamedTextEncoding> PercentDecodeNamed(const UStringRef<IANANamedTextEncoding>& text)
{
    if (text.IsEmpty()) return AutoUString<IANANamedTextEncoding>(text.Encoding(), 0, 0);
    return NamedOf(PercentDecode(BytesOfNamed(text)), text.Encoding());
}

AutoUString<UTF8> PercentEncodeToUTF8WithEncoding(const UStringRef<UTF8>& text, const IANANamedTextEncoding& encoding,
                                                  const ByteSet& keep, CharacterSet::InvalidCharacterAction action)
{
    if (text.IsEmpty()) return AutoUString<UTF8>();
    const AutoUString<IANANamedTextEncoding> converted = Transcoder<IANANamedTextEncoding, UTF8>(encoding)(text, action);
    return TextOf(PercentEncode(BytesOfNamed(converted.Ref()), keep));
}

AutoUString<UTF8> PercentDecodeToUTF8WithEncoding(const UStringRef<UTF8>& text, const IANANamedTextEncoding& encoding,
                                                  CharacterSet::InvalidCharacterAction action)
{
    if (text.IsEmpty()) return AutoUString<UTF8>();
    const AutoUString<IANANamedTextEncoding> decoded = NamedOf(PercentDecode(BytesOf(text)), encoding);
    return Transcoder<UTF8, IANANamedTextEncoding>()(decoded.Ref(), action);
}

AutoUString<IANANamedTextEncoding> PercentEncodedUTF8ToEncoding(const UStringRef<UTF8>& text,
                                                                const IANANamedTextEncoding& encoding,
                                                                CharacterSet::InvalidCharacterAction action)
{
    AutoUString<IANANamedTextEncoding> out(encoding, 0, text.SizeInUnits());
    const Transcoder<IANANamedTextEncoding, UTF8> toEncoding(encoding);
    const uint8_t* const end = text.begin() + text.SizeInUnits();
    const uint8_t* p = text.begin();
    while (p < end) {
        const uint8_t* percent = p;
        while (percent < end && *percent != '%') ++percent;
        if (percent > p) {
            const AutoUString<IANANamedTextEncoding> plain = toEncoding(UStringRef<UTF8>(p, percent), action);
            out += UStringRef<IANANamedTextEncoding>(plain.begin(), plain.end(), encoding);
        }
        if (percent == end) break;
        // The run of escapes: three bytes at a time while the next one is "%".
        const uint8_t* runEnd = percent;
        while (runEnd < end && *runEnd == '%') runEnd = end - runEnd > 3 ? runEnd + 3 : end;
        const std::string decoded = PercentDecode(ConstData(percent, runEnd));
        const auto* decodedBegin = reinterpret_cast<const uint8_t*>(decoded.data());
        const AutoUString<IANANamedTextEncoding> converted =
            toEncoding(UStringRef<UTF8>(decodedBegin, decodedBegin + decoded.size()),
                       CharacterSet::SubstituteInvalidCharacters);
        AppendEscaped(out, converted.Ref());
        p = runEnd;
    }
    return out;
}
