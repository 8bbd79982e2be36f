/*
 * Counts characters by stepping from lead unit to lead unit, and flattens line breaks by pushing
 * UTF-8 through a chain of receivers. The CharacterUnits overloads let the same templates serve
 * UTF-8 and UTF-16.
 */
#include "text/StringAlgorithms.h"

#include <string>

#include "core/LineFlattener.h"
#include "core/LineMaker.h"
#include "core/StringReceiver.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"
#include "text/Transcoder.h"

namespace {

// A stray continuation byte also counts as the lead of two units, so 0x80 0x41 is one character.
unsigned CharacterUnits(uint8_t lead)
{
    if (lead < 0x80) return 1;
    if (lead <= 0xDF) return 2;
    if (lead <= 0xEF) return 3;
    return 4;
}

unsigned CharacterUnits(uint16_t lead) { return (lead & 0xFC00) == 0xD800 ? 2 : 1; }

template <class E>
unsigned Length(const UStringRef<E>& text)
{
    const unsigned size = text.SizeInUnits();
    unsigned characters = 0;
    for (unsigned i = 0; i < size; i += CharacterUnits(text.begin()[i])) ++characters;
    return characters;
}

template <class E>
unsigned UnitPosition(const UStringRef<E>& text, unsigned count)
{
    const unsigned size = text.SizeInUnits();
    unsigned i = 0;
    for (unsigned n = 0; n < count && i < size; ++n) i += CharacterUnits(text.begin()[i]);
    // A cut-off character can carry i past the end: for E2 82 and count 1, i becomes 3 and 2 is
    // returned.
    return i < size ? i : size;
}

template <class E>
unsigned CharacterPosition(const UStringRef<E>& text, unsigned offset)
{
    const unsigned size = text.SizeInUnits();
    unsigned characters = 0;
    // An offset inside a character counts that character: in C3 A9 41, offsets 1 and 2 give 1 and
    // offset 3 gives 2.
    for (unsigned i = 0; i < offset && i < size; i += CharacterUnits(text.begin()[i])) ++characters;
    return characters;
}

}  // namespace

AutoUString<UTF8> RemoveLineBreaks(const UStringRef<UTF8>& text)
{
    std::string flattened;
    StringReceiver collector(flattened);
    // The chain is built from its last stage to its first, as each takes its successor: lines
    // feeds flattener, which feeds collector.
    LineFlattener flattener(LineFlattener::space, collector);
    LineMaker lines(flattener);
    lines.Start();
    lines.Receive(ConstData(text.begin(), text.begin() + text.SizeInUnits()));
    lines.ReceiveEnd();
    return MakeUString(EncodingCast<UTF8>(flattened));
}

AutoUString<UTF16> RemoveLineBreaks(const UStringRef<UTF16>& text)
{
    // The temporary UTF-8 text lives until the full expression ends, so the view from Ref() stays
    // valid during the call.
    return Transcode<UTF16, UTF8>(RemoveLineBreaks(Transcode<UTF8, UTF16>(text).Ref()));
}

AutoUString<UTF32> RemoveLineBreaks(const UStringRef<UTF32>& text)
{
    return Transcode<UTF32, UTF8>(RemoveLineBreaks(Transcode<UTF8, UTF32>(text).Ref()));
}

unsigned CharLength(const UStringRef<UTF8>& text) { return Length(text); }
unsigned CharLength(const UStringRef<UTF16>& text) { return Length(text); }
unsigned CharBytePosition(const UStringRef<UTF8>& text, unsigned count) { return UnitPosition(text, count); }
unsigned CharBytePosition(const UStringRef<UTF16>& text, unsigned count) { return UnitPosition(text, count); }
unsigned CharPosFromOffset(const UStringRef<UTF8>& text, unsigned offset) { return CharacterPosition(text, offset); }
unsigned CharPosFromOffset(const UStringRef<UTF16>& text, unsigned offset) { return CharacterPosition(text, offset); }
