#include "text/Local8Bit.h"

#include <langinfo.h>
#include <strings.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "text/InvalidTextEncoding.h"
#include "text/MakeUString.h"

namespace UnixPlatform {

namespace {

// The UTF-8 test of the current codeset: "UTF-8" or "UTF8", ignoring letter case.
bool LocalEncodingIsUTF8()
{
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

bool IsContinuation(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

// UTF-8 to UTF-32 by the system's lenient rules: overlong forms, encoded surrogates and four-byte values
// up to 0x1FFFFF decode to the value they spell; a stray continuation byte, a lead of 0xF8 or more and a
// sequence cut short by the end of the text fail.
std::vector<uint32_t> DecodeUTF8(const UStringRef<UTF8>& text)
{
    const uint8_t* s = text.begin();
    const unsigned n = text.SizeInUnits();
    std::vector<uint32_t> units;
    units.reserve(n);
    unsigned i = 0;
    while (i < n) {
        const uint8_t b0 = s[i];
        if (b0 < 0x80) {
            units.push_back(b0);
            i += 1;
            continue;
        }
        if (n - i < 2)
            throw InvalidTextEncoding();
        const uint8_t b1 = s[i + 1];
        if ((b0 & 0xE0) == 0xC0 && IsContinuation(b1)) {
            units.push_back((uint32_t(b0 & 0x1F) << 6) | (b1 & 0x3F));
            i += 2;
            continue;
        }
        if (n - i < 3)
            throw InvalidTextEncoding();
        const uint8_t b2 = s[i + 2];
        if ((b0 & 0xF0) == 0xE0 && IsContinuation(b1) && IsContinuation(b2)) {
            units.push_back((uint32_t(b0 & 0x0F) << 12) | (uint32_t(b1 & 0x3F) << 6) | (b2 & 0x3F));
            i += 3;
            continue;
        }
        if (n - i < 4)
            throw InvalidTextEncoding();
        const uint8_t b3 = s[i + 3];
        if ((b0 & 0xF8) == 0xF0 && IsContinuation(b1) && IsContinuation(b2) && IsContinuation(b3)) {
            units.push_back((uint32_t(b0 & 0x07) << 18) | (uint32_t(b1 & 0x3F) << 12) | (uint32_t(b2 & 0x3F) << 6) |
                            (b3 & 0x3F));
            i += 4;
            continue;
        }
        throw InvalidTextEncoding();
    }
    return units;
}

// UTF-32 to UTF-8; a surrogate or a value of 0x110000 or more fails.
AutoUString<UTF8> EncodeUTF8(const uint32_t* units, unsigned count)
{
    std::string bytes;
    bytes.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t v = units[i];
        if ((v >= 0xD800 && v <= 0xDFFF) || v >= 0x110000)
            throw InvalidTextEncoding();
        if (v < 0x80) {
            bytes += char(v);
        } else if (v < 0x800) {
            bytes += char(0xC0 | (v >> 6));
            bytes += char(0x80 | (v & 0x3F));
        } else if (v < 0x10000) {
            bytes += char(0xE0 | (v >> 12));
            bytes += char(0x80 | ((v >> 6) & 0x3F));
            bytes += char(0x80 | (v & 0x3F));
        } else {
            bytes += char(0xF0 | (v >> 18));
            bytes += char(0x80 | ((v >> 12) & 0x3F));
            bytes += char(0x80 | ((v >> 6) & 0x3F));
            bytes += char(0x80 | (v & 0x3F));
        }
    }
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return MakeUString<UTF8>(begin, begin + bytes.size(), UTF8());
}

}  // namespace

AutoUString<UTF32> ToNativeUnicode(const UStringRef<Local8Bit>& text)
{
    // NUL-terminated copy: the conversion stops at the first zero byte.
    const std::string copy(text.begin(), text.SizeInUnits());
    const std::size_t n = std::mbstowcs(nullptr, copy.c_str(), 0);
    if (n == static_cast<std::size_t>(-1))
        throw MultiByteToWideConvertError();
    std::vector<wchar_t> wide(n + 1);
    if (std::mbstowcs(wide.data(), copy.c_str(), n + 1) == static_cast<std::size_t>(-1))
        throw MultiByteToWideConvertError();
    AutoUString<UTF32> result(UTF32(), static_cast<unsigned>(n), static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; ++i)
        result.begin()[i] = static_cast<uint32_t>(wide[i]);
    return result;
}

AutoUString<Local8Bit> FromNativeUnicode(const UStringRef<UTF32>& text)
{
    std::wstring wide;
    wide.reserve(text.SizeInUnits());
    for (const uint32_t* p = text.begin(); p < text.end() && *p != 0; ++p)
        wide += static_cast<wchar_t>(*p);
    const std::size_t n = std::wcstombs(nullptr, wide.c_str(), 0);
    if (n == static_cast<std::size_t>(-1))
        throw WideToMultiByteConvertError();
    std::vector<char> bytes(n + 1);
    if (std::wcstombs(bytes.data(), wide.c_str(), n + 1) == static_cast<std::size_t>(-1))
        throw WideToMultiByteConvertError();
    return MakeUString<Local8Bit>(bytes.data(), bytes.data() + n, Local8Bit());
}

AutoUString<UTF8> ToUTF8(const UStringRef<Local8Bit>& text)
{
    if (LocalEncodingIsUTF8()) {
        const auto* begin = reinterpret_cast<const uint8_t*>(text.begin());
        return MakeUString<UTF8>(begin, begin + text.SizeInUnits(), UTF8());
    }
    const AutoUString<UTF32> wide = ToNativeUnicode(text);
    return EncodeUTF8(wide.begin(), wide.Ref().SizeInUnits());
}

AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF8>& text)
{
    if (LocalEncodingIsUTF8()) {
        const auto* begin = reinterpret_cast<const char*>(text.begin());
        return MakeUString<Local8Bit>(begin, begin + text.SizeInUnits(), Local8Bit());
    }
    const std::vector<uint32_t> units = DecodeUTF8(text);
    return FromNativeUnicode(UStringRef<UTF32>(units.data(), units.data() + units.size()));
}

}  // namespace UnixPlatform

// The rest of the local encoding.

#include <cstring>

#include "core/AsciiFloatingPoint.h"
#include "core/AsciiNumerals.h"
#include "text/EncodingCast.h"
#include "text/Transcoder.h"

namespace UnixPlatform {

namespace {

// The UTF-8 test by IANA-name equality: "UTF-8" or "UTF8", ignoring case.
bool LocalCodesetIsUTF8()
{
    const IANANamedTextEncoding local = IANAEncodingName(Local8Bit());
    return local == IANANamedTextEncoding(ConstData("UTF-8")) || local == IANANamedTextEncoding(ConstData("UTF8"));
}

UStringRef<UTF8> AsUTF8(const UStringRef<Local8Bit>& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.begin());
    return UStringRef<UTF8>(begin, begin + text.SizeInUnits());
}

AutoUString<Local8Bit> LocalCopy(const AutoUString<UTF8>& text)
{
    const auto* begin = reinterpret_cast<const char*>(text.begin());
    return MakeUString<Local8Bit>(begin, begin + text.SizeInUnits(), Local8Bit());
}

}  // namespace

IANANamedTextEncoding IANAEncodingName(const Local8Bit&)
{
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset) codeset = "";
    return IANANamedTextEncoding(ConstData(codeset, std::strlen(codeset)));
}

AutoUString<UTF16> ToUTF16(const UStringRef<Local8Bit>& text)
{
    if (LocalCodesetIsUTF8()) return Transcode<UTF16, UTF8>(AsUTF8(text));
    return Transcode<UTF16, UTF32>(ToNativeUnicode(text));
}

AutoUString<UTF32> ToUTF32(const UStringRef<Local8Bit>& text)
{
    if (LocalCodesetIsUTF8()) return Transcode<UTF32, UTF8>(AsUTF8(text));
    return ToNativeUnicode(text);
}

AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF16>& text)
{
    if (LocalCodesetIsUTF8()) return LocalCopy(Transcode<UTF8, UTF16>(text));
    return FromNativeUnicode(Transcode<UTF32, UTF16>(text));
}

AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF32>& text)
{
    if (LocalCodesetIsUTF8()) return LocalCopy(Transcode<UTF8, UTF32>(text));
    return FromNativeUnicode(text);
}

AutoUString<UTF8> FormattedNumber(const UStringRef<USAscii>& numeral, uint32_t)
{
    return Transcode<UTF8, USAscii>(numeral);
}

AutoUString<UTF8> FormattedNumber(uint64_t value)
{
    const USAsciiStringOfCapacity<20> numeral = MakeAsciiDecimalNumeral64(value, 1);
    return FormattedNumber(EncodingCast<USAscii>(numeral.AsConstData()), 0);
}

AutoUString<UTF8> FormattedNumber(long double value, long double precision)
{
    const FloatingPointText numeral =
        MakeAsciiFloatingPoint(static_cast<double>(value), static_cast<double>(precision));
    return FormattedNumber(EncodingCast<USAscii>(numeral.AsConstData()), 0);
}

}  // namespace UnixPlatform

template <>
AutoNullTerminated<Local8Bit> MakeLocalString<UTF8>(const UStringRef<UTF8>& text)
{
    return AutoNullTerminated<Local8Bit>(Transcode<Local8Bit, UTF8>(text), false);
}
