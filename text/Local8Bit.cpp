#include "text/Local8Bit.h"

#include <langinfo.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "core/AsciiFloatingPoint.h"
#include "core/AsciiNumerals.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"
#include "text/Transcoder.h"

namespace UnixPlatform {

namespace {

UStringRef<UTF8> AsUTF8(const UStringRef<Local8Bit>& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.begin());
    return UStringRef<UTF8>(begin, begin + text.SizeInUnits());
}

AutoUString<Local8Bit> LocalCopy(const UStringRef<UTF8>& text)
{
    const auto* begin = reinterpret_cast<const char*>(text.begin());
    return MakeUString<Local8Bit>(begin, begin + text.SizeInUnits(), Local8Bit());
}

}  // namespace

bool LocalTextIsUTF8()
{
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset) codeset = "";
    // The answer for the codeset this thread saw last, kept with its name: a changed locale is told by the
    // name, and the same name is not examined again.
    constexpr std::size_t capacity = IANANamedTextEncoding::maxNameLength;
    thread_local char lastName[capacity + 1];
    thread_local bool known = false;
    thread_local bool lastAnswer = false;
    const std::size_t n = ::strnlen(codeset, capacity + 1);
    if (known && n <= capacity && std::memcmp(lastName, codeset, n + 1) == 0) return lastAnswer;
    const IANANamedTextEncoding local = IANAEncodingName(Local8Bit());
    const bool answer =
        local == IANANamedTextEncoding(ConstData("UTF-8")) || local == IANANamedTextEncoding(ConstData("UTF8"));
    // (A longer name cannot be named at all: IANAEncodingName has thrown.)
    if (n <= capacity) {
        std::memcpy(lastName, codeset, n + 1);
        known = true;
        lastAnswer = answer;
    }
    return answer;
}

IANANamedTextEncoding IANAEncodingName(const Local8Bit&)
{
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset) codeset = "";
    return IANANamedTextEncoding(ConstData(codeset, std::strlen(codeset)));
}

AutoUString<UTF32> ToNativeUnicode(const UStringRef<Local8Bit>& text)
{
    // A terminated copy: the conversion stops at the text's first zero byte.
    const AutoNullTerminated<Local8Bit> copy = AutoNullTerminated<Local8Bit>::CreateBody(Local8Bit(), text, false);
    const std::size_t n = std::mbstowcs(nullptr, copy.begin(), 0);
    if (n == static_cast<std::size_t>(-1)) throw MultiByteToWideConvertError();
    std::vector<wchar_t> wide(n + 1);
    if (std::mbstowcs(wide.data(), copy.begin(), n + 1) == static_cast<std::size_t>(-1))
        throw MultiByteToWideConvertError();
    AutoUString<UTF32> result(UTF32(), static_cast<unsigned>(n), static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; ++i) result.begin()[i] = static_cast<uint32_t>(wide[i]);
    return result;
}

AutoUString<Local8Bit> FromNativeUnicode(const UStringRef<UTF32>& text)
{
    std::wstring wide;
    wide.reserve(text.SizeInUnits());
    for (const uint32_t* p = text.begin(); p != text.begin() + text.SizeInUnits() && *p != 0; ++p)
        wide += static_cast<wchar_t>(*p);
    const std::size_t n = std::wcstombs(nullptr, wide.c_str(), 0);
    if (n == static_cast<std::size_t>(-1)) throw WideToMultiByteConvertError();
    std::vector<char> bytes(n + 1);
    if (std::wcstombs(bytes.data(), wide.c_str(), n + 1) == static_cast<std::size_t>(-1))
        throw WideToMultiByteConvertError();
    return MakeUString<Local8Bit>(bytes.data(), bytes.data() + n, Local8Bit());
}

AutoUString<UTF8> ToUTF8(const UStringRef<Local8Bit>& text)
{
    if (LocalTextIsUTF8()) return MakeUString(AsUTF8(text));
    return Transcode<UTF8, UTF32>(ToNativeUnicode(text));
}

AutoUString<UTF16> ToUTF16(const UStringRef<Local8Bit>& text)
{
    if (LocalTextIsUTF8()) return Transcode<UTF16, UTF8>(AsUTF8(text));
    return Transcode<UTF16, UTF32>(ToNativeUnicode(text));
}

AutoUString<UTF32> ToUTF32(const UStringRef<Local8Bit>& text)
{
    if (LocalTextIsUTF8()) return Transcode<UTF32, UTF8>(AsUTF8(text));
    return Transcode<UTF32, UTF32>(ToNativeUnicode(text));
}

AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF8>& text)
{
    if (LocalTextIsUTF8()) return LocalCopy(text);
    return FromNativeUnicode(Transcode<UTF32, UTF8>(text));
}

AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF16>& text)
{
    if (LocalTextIsUTF8()) return LocalCopy(Transcode<UTF8, UTF16>(text));
    return FromNativeUnicode(Transcode<UTF32, UTF16>(text));
}

AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF32>& text)
{
    if (LocalTextIsUTF8()) return LocalCopy(Transcode<UTF8, UTF32>(text));
    return FromNativeUnicode(Transcode<UTF32, UTF32>(text));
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
