#pragma once

// The free functions that take text apart and put it together. Those that return parts of their input
// return views into it (no copy); those that produce new text return an AutoUString<E>, sized in advance
// where the final size is known.
//
//   TrimAsciiWhitespace, TrimLeadingAsciiWhitespace, TrimTrailingAsciiWhitespace,
//   TrimToLeadingAsciiWhitespace, TrimTrailingAsciiNewline     views into the text
//   operator+ (ConcatenateTemplated), Join, Replace, RemoveLineBreaks            new text
//   Split, SplitPair                                                              views into the text
//   CharLength, CharBytePosition, CharPosFromOffset    character counts by lead units, without validation
//
// ASCII whitespace is TAB, LF, CR and space; a unit above 127 is never whitespace. Raw bytes (Binary8Bit)
// refuse trimming with BinaryManipulationNotSupported.

#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Ascii.h"
#include "core/ByteSet.h"
#include "text/AutoUString.h"
#include "text/BinaryManipulationNotSupported.h"
#include "text/CopiedUString.h"
#include "text/UStringBuilder.h"
#include "text/UStringRef.h"

namespace StringAlgorithmsDetail {

template <class Unit>
bool IsIn(const ByteSet& set, Unit unit)
{
    const auto value = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(unit));
    return value < 0x80 && set.Contains(static_cast<unsigned char>(value));
}

template <class E>
const UnitOf<E>* SkipLeading(const UStringRef<E>& text, const ByteSet& set)
{
    const UnitOf<E>* p = text.begin();
    const UnitOf<E>* const end = p + text.SizeInUnits();
    while (p != end && IsIn(set, *p)) ++p;
    return p;
}

template <class E>
const UnitOf<E>* SkipTrailing(const UnitOf<E>* begin, const UnitOf<E>* end, const ByteSet& set)
{
    while (end != begin && IsIn(set, end[-1])) --end;
    return end;
}

template <class E>
UStringRef<E> TrimTrailing(const UStringRef<E>& text, const ByteSet& set)
{
    if (text.IsEmpty()) return UStringRef<E>();
    return UStringRef<E>(text.begin(), SkipTrailing<E>(text.begin(), text.end(), set), text.Encoding());
}

template <class E>
void Append(UStringBuilder<E>& builder, const UnitOf<E>* begin, const UnitOf<E>* end)
{
    if (std::less<const UnitOf<E>*>()(begin, end)) builder.Receive(ConstArrayOf<UnitOf<E>>(begin, end));
}

template <class E>
void Append(UStringBuilder<E>& builder, const UStringRef<E>& text)
{
    Append(builder, text.begin(), text.end());
}

template <class E, class Container>
AutoUString<E> JoinTemplated(const Container& elements, const UStringRef<E>& separator)
{
    if (elements.empty()) return AutoUString<E>();
    uint64_t total = 0;
    for (const auto& element : elements) total += UStringRef<E>(element).SizeInUnits();
    const uint64_t hint = (elements.size() - 1) * static_cast<uint64_t>(separator.SizeInUnits()) + total;
    UStringBuilder<E> builder(hint > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(hint));
    builder.Start(separator.Encoding());
    auto last = elements.end();
    --last;
    for (auto it = elements.begin(); it != last; ++it) {
        Append(builder, UStringRef<E>(*it));
        Append(builder, separator);
    }
    Append(builder, UStringRef<E>(*last));
    builder.ReceiveEnd();
    return builder.Finish();
}

}  // namespace StringAlgorithmsDetail

// Drops the leading and the trailing run of whitespace; whitespace only gives an empty view.
template <class E>
UStringRef<E> TrimAsciiWhitespace(const UStringRef<E>& text)
{
    if constexpr (std::is_same<E, Binary8Bit>::value) {
        throw BinaryManipulationNotSupported();
    } else {
        using namespace StringAlgorithmsDetail;
        if (text.IsEmpty()) return text;
        const UnitOf<E>* begin = SkipLeading(text, Ascii::WhiteSpace());
        return UStringRef<E>(begin, SkipTrailing<E>(begin, text.end(), Ascii::WhiteSpace()), text.Encoding());
    }
}

inline UStringRef<UTF8> TrimLeadingAsciiWhitespace(const UStringRef<UTF8>& text)
{
    if (text.IsEmpty()) return text;
    return UStringRef<UTF8>(StringAlgorithmsDetail::SkipLeading(text, Ascii::WhiteSpace()), text.end());
}

// The null view for an empty text.
inline UStringRef<UTF8> TrimTrailingAsciiWhitespace(const UStringRef<UTF8>& text)
{
    return StringAlgorithmsDetail::TrimTrailing(text, Ascii::WhiteSpace());
}

// Drops the leading run of ASCII units that are not whitespace: the result starts at the first whitespace
// unit or the first unit above 127, and is empty when there is neither.
inline UStringRef<UTF8> TrimToLeadingAsciiWhitespace(const UStringRef<UTF8>& text)
{
    if (text.IsEmpty()) return text;
    const uint8_t* p = text.begin();
    while (p != text.end() && *p < 0x80 && !Ascii::WhiteSpace().Contains(*p)) ++p;
    return UStringRef<UTF8>(p, text.end());
}

// Drops the trailing run of units in Ascii::Newline(); the null view for an empty text.
template <class E>
UStringRef<E> TrimTrailingAsciiNewline(const UStringRef<E>& text)
{
    return StringAlgorithmsDetail::TrimTrailing(text, Ascii::Newline());
}

// The concatenation, allocated once with no slack.
template <class E>
AutoUString<E> ConcatenateTemplated(const UStringRef<E>& a, const UStringRef<E>& b)
{
    UStringBuilder<E> builder(a.SizeInUnits() + b.SizeInUnits());
    builder.Start(a.Encoding());
    StringAlgorithmsDetail::Append(builder, a);
    StringAlgorithmsDetail::Append(builder, b);
    builder.ReceiveEnd();
    return builder.Finish();
}

template <class E>
AutoUString<E> operator+(const UStringRef<E>& a, const UStringRef<E>& b)
{
    return ConcatenateTemplated(a, b);
}
inline AutoUString<UTF8> operator+(const AutoUString<UTF8>& a, const UStringRef<UTF8>& b)
{
    return ConcatenateTemplated(a.Ref(), b);
}
inline AutoUString<UTF8> operator+(const UStringRef<UTF8>& a, const AutoUString<UTF8>& b)
{
    return ConcatenateTemplated(a, b.Ref());
}
inline AutoUString<UTF8> operator+(const AutoUString<UTF8>& a, const AutoUString<UTF8>& b)
{
    return ConcatenateTemplated(a.Ref(), b.Ref());
}

// The elements in the container's order (ascending for sets) with the separator between them; empty
// elements are kept. Allocated once.
template <class E>
AutoUString<E> Join(const std::vector<UStringRef<E>>& elements, const UStringRef<E>& separator)
{
    return StringAlgorithmsDetail::JoinTemplated(elements, separator);
}
template <class E>
AutoUString<E> Join(const std::vector<CopiedUString<E>>& elements, const UStringRef<E>& separator)
{
    return StringAlgorithmsDetail::JoinTemplated(elements, separator);
}
template <class E>
AutoUString<E> Join(const std::set<UStringRef<E>>& elements, const UStringRef<E>& separator)
{
    return StringAlgorithmsDetail::JoinTemplated(elements, separator);
}
template <class E>
AutoUString<E> Join(const std::set<CopiedUString<E>>& elements, const UStringRef<E>& separator)
{
    return StringAlgorithmsDetail::JoinTemplated(elements, separator);
}

// Pieces between separators, each trimmed when trim is set, empty ones kept only with keepEmpty. An empty
// separator gives the whole text as one piece; an empty text gives one empty piece with keepEmpty and none
// without. (The byte split of core's ConstData differs on purpose: it always gives one piece.)
template <class E>
std::vector<UStringRef<E>> Split(const UStringRef<E>& text, const UStringRef<E>& separator, bool trim, bool keepEmpty)
{
    std::vector<UStringRef<E>> pieces;
    const unsigned n = separator.SizeInUnits();
    UStringRef<E> rest = text;
    for (;;) {
        const UnitOf<E>* position = Find(rest, separator);
        UStringRef<E> piece = Head(rest, position);
        if (trim) piece = TrimAsciiWhitespace(piece);
        if (keepEmpty || !piece.IsEmpty()) pieces.push_back(piece);
        if (position == rest.end()) break;
        rest = UStringRef<E>(position + n, rest.end(), rest.Encoding());
    }
    return pieces;
}

// The parts before and after the first separator; two null views when it does not occur.
template <class E>
std::pair<UStringRef<E>, UStringRef<E>> SplitPair(const UStringRef<E>& text, const UStringRef<E>& separator)
{
    const UnitOf<E>* position = Find(text, separator);
    if (position == text.end()) return {UStringRef<E>(), UStringRef<E>()};
    return {Head(text, position), UStringRef<E>(position + separator.SizeInUnits(), text.end(), text.Encoding())};
}

// Every occurrence of search, left to right and without overlap, replaced; an empty search is never found.
template <class E>
AutoUString<E> Replace(const UStringRef<E>& text, const UStringRef<E>& search, const UStringRef<E>& replacement)
{
    UStringBuilder<E> builder(256);
    builder.Start(text.Encoding());
    UStringRef<E> rest = text;
    for (const UnitOf<E>* found; (found = Find(rest, search)) != rest.end();) {
        StringAlgorithmsDetail::Append(builder, rest.begin(), found);
        StringAlgorithmsDetail::Append(builder, replacement);
        rest = UStringRef<E>(found + search.SizeInUnits(), rest.end(), rest.Encoding());
    }
    StringAlgorithmsDetail::Append(builder, rest);
    builder.ReceiveEnd();
    return builder.Finish();
}

// Every line break (CR LF, a lone CR, a lone LF; LF CR is two) becomes one space. A compact copy.
AutoUString<UTF8> RemoveLineBreaks(const UStringRef<UTF8>& text);
AutoUString<UTF16> RemoveLineBreaks(const UStringRef<UTF16>& text);
AutoUString<UTF32> RemoveLineBreaks(const UStringRef<UTF32>& text);

// Characters by their lead units alone (UTF-8: below 0x80 one unit, to 0xDF two, to 0xEF three, else four;
// UTF-16: a high surrogate starts two units). A character cut off by the end still counts.
unsigned CharLength(const UStringRef<UTF8>& text);
unsigned CharLength(const UStringRef<UTF16>& text);
// The unit index after stepping over count characters, never beyond the size.
unsigned CharBytePosition(const UStringRef<UTF8>& text, unsigned count);
unsigned CharBytePosition(const UStringRef<UTF16>& text, unsigned count);
// The number of characters whose first unit lies before the offset.
unsigned CharPosFromOffset(const UStringRef<UTF8>& text, unsigned offset);
unsigned CharPosFromOffset(const UStringRef<UTF16>& text, unsigned offset);
