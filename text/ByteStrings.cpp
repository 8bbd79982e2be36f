/*
 * Moves raw bytes to and from text, hex and zero-terminated strings. The checks and the UTF-16
 * conversion run the bytes through a StreamTranscoder, and a thrown exception is what marks them
 * as unconvertible: IsUTF8 and IsUTF16 turn it into false, ConvertFromUTF16 into an exception of
 * its own. The functions ending in Ref return views of the caller's memory, so the bytes must
 * outlive them.
 */
#include "text/ByteStrings.h"

#include <cstdint>
#include <cstring>

#include "core/Ascii.h"
#include "text/MakeUString.h"
#include "text/Transcoder.h"
#include "text/UStringBuilder.h"

namespace {

// Feeds the bytes to a UTF-16 receiver as units, through an aligned buffer, so bytes at any address can
// be read; a final odd byte is left out.
void FeedAsUTF16(const UStringRef<Binary8Bit>& bytes, UTextReceiver<UTF16>& receiver)
{
    // With 5001 bytes, left starts at 2500 and the rounds send 1024, 1024 and 452 units.
    uint16_t units[1024];
    const uint8_t* p = bytes.begin();
    unsigned left = bytes.SizeInUnits() / 2;
    receiver.Start(UTF16());
    while (left > 0) {
        const unsigned n = left < 1024 ? left : 1024;
        std::memcpy(units, p, n * 2);
        receiver.Receive(ConstArrayOf<uint16_t>(units, n));
        p += n * 2;
        left -= n;
    }
    receiver.ReceiveEnd();
}

bool ConvertsFromUTF16(const UStringRef<Binary8Bit>& bytes)
{
    try {
        // The converted text is dropped; only whether an exception arrives counts. The catch takes
        // every type, so running out of memory during the trial also gives false.
        UTextReceiver<UTF8> discard;
        StreamTranscoder<UTF8, UTF16> trial(discard);
        FeedAsUTF16(bytes, trial);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

NotValidHEX::NotValidHEX() : ExceptionPL(U8("Input is not valid hexadecimal.")) {}

BinaryManipulationNotSupported::BinaryManipulationNotSupported()
    : ExceptionPL(U8("Operation not supported for Binary data."))
{
}

UStringRef<Binary8Bit> MakeBinary8Bit8Ref(const UStringRef<UTF8>& text)
{
    return UStringRef<Binary8Bit>(text.begin(), text.begin() + text.SizeInUnits());
}

bool IsUTF8(const UStringRef<Binary8Bit>& bytes)
{
    if (bytes.IsEmpty()) return true;
    try {
        UTextReceiver<UTF16> discard;
        StreamTranscoder<UTF16, UTF8> trial(discard);
        trial.Start(UTF8());
        trial.Receive(ConstArrayOf<uint8_t>(bytes.begin(), bytes.SizeInUnits()));
        trial.ReceiveEnd();
        return true;
    } catch (...) {
        return false;
    }
}

bool IsUTF16(const UStringRef<Binary8Bit>& bytes)
{
    if (bytes.IsEmpty()) return true;
    // An odd count must be refused here, because FeedAsUTF16 would leave out the last byte and let
    // 3 bytes pass as one unit.
    if (bytes.SizeInUnits() % 2 != 0) return false;
    return ConvertsFromUTF16(bytes);
}

UStringRef<UTF8> MakeUTF8Ref(const UStringRef<Binary8Bit>& bytes)
{
    if (!IsUTF8(bytes)) throw UnrepresentableBinaryStringU8();
    return UStringRef<UTF8>(bytes.begin(), bytes.begin() + bytes.SizeInUnits());
}

UStringRef<UTF16> MakeUTF16Ref(const UStringRef<Binary8Bit>& bytes)
{
    // Alignment is tested first, so no trial conversion is spent on an address that could not be
    // read in place anyway.
    if (reinterpret_cast<uintptr_t>(bytes.begin()) % alignof(uint16_t) != 0 || !IsUTF16(bytes))
        throw UnrepresentableBinaryStringU16();
    const auto* begin = reinterpret_cast<const uint16_t*>(bytes.begin());
    return UStringRef<UTF16>(begin, begin + bytes.SizeInUnits() / 2);
}

AutoUString<UTF8> ToUTF8(const UStringRef<Binary8Bit>& bytes)
{
    return MakeUString(MakeUTF8Ref(bytes));
}

AutoUString<UTF16> ToUTF16(const UStringRef<Binary8Bit>& bytes)
{
    if (!IsUTF16(bytes)) throw UnrepresentableBinaryStringU16();
    const unsigned n = bytes.SizeInUnits() / 2;
    AutoUString<UTF16> result(UTF16(), n, n);
    // Copying into the result's own 16-bit units is what lifts the alignment demand of
    // MakeUTF16Ref. memcpy must not be given a null pointer even for zero bytes, hence the test on
    // n.
    if (n) std::memcpy(result.begin(), bytes.begin(), n * 2);
    return result;
}

AutoUString<Binary8Bit> ToBinary8Bit(const UStringRef<UTF16>& text)
{
    const unsigned n = text.SizeInBytes();
    AutoUString<Binary8Bit> result(Binary8Bit(), n, n);
    if (n) std::memcpy(result.begin(), text.begin(), n);
    return result;
}

AutoUString<UTF8> ConvertFromUTF16(const UStringRef<Binary8Bit>& bytes)
{
    if (bytes.IsEmpty()) return AutoUString<UTF8>();
    try {
        // Four bytes per unit is ample, as one UTF-16 unit takes at most three in UTF-8: 10 bytes
        // are 5 units and ask for 20.
        UStringBuilder<UTF8> builder(bytes.SizeInUnits() / 2 * 4);
        StreamTranscoder<UTF8, UTF16> transcoder(builder);
        FeedAsUTF16(bytes, transcoder);
        return builder.Finish();
    } catch (...) {
        throw BinaryManipulationNotSupported();
    }
}

AutoNullTerminated<Local8Bit> MakeBinaryLocalString(const UStringRef<Binary8Bit>& bytes)
{
    const auto* begin = reinterpret_cast<const char*>(bytes.begin());
    return AutoNullTerminated<Local8Bit>::CreateBody(
        Local8Bit(), UStringRef<Local8Bit>(begin, begin + bytes.SizeInUnits()), false);
}

AutoUString<UTF8> MakeHexFromBinary8Bit(const UStringRef<Binary8Bit>& bytes)
{
    const unsigned n = bytes.SizeInUnits();
    AutoUString<UTF8> hex(UTF8(), 2 * n, 2 * n);
    for (unsigned i = 0; i < n; ++i) {
        // The byte 0x3F at i = 1 becomes '3' at index 2 and 'f' at index 3.
        hex.begin()[2 * i] = Ascii::HexDigit(bytes.begin()[i] >> 4);
        hex.begin()[2 * i + 1] = Ascii::HexDigit(bytes.begin()[i] & 0x0F);
    }
    return hex;
}

AutoUString<Binary8Bit> MakeBinary8BitFromHex(const UStringRef<UTF8>& text)
{
    const unsigned n = text.SizeInUnits();
    if (n % 2 != 0) throw NotValidHEX();
    AutoUString<Binary8Bit> bytes(Binary8Bit(), n / 2, n / 2);
    const uint8_t* digits = text.begin();
    for (unsigned i = 0; i < n; i += 2) {
        // Both digits are checked before either is converted; "4f" gives 16 * 4 + 15 = 79.
        if (!Ascii::HexDigits().Contains(digits[i]) || !Ascii::HexDigits().Contains(digits[i + 1])) throw NotValidHEX();
        bytes.begin()[i / 2] = static_cast<uint8_t>(16 * Ascii::HexDigitValue(digits[i]) + Ascii::HexDigitValue(digits[i + 1]));
    }
    return bytes;
}
