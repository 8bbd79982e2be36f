#pragma once

// UStringRef<E>: a view of text in encoding E that it does not own, the type every text interface takes.
// A view whose end does not lie after its begin is empty everywhere; the default view (both pointers null)
// is the null view, which several operations return to mean "no text". Copying a view copies its pointers
// (and its encoding value): the viewed text must outlive the view.
//
// This header needs nothing of core/ (core's exception bases return views of their names); the
// relabelling casts are in text/EncodingCast.h and the ASCII case-folding comparisons in
// text/UStringRefIgnoringCase.h.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <type_traits>

#include "text/TextEncodings.h"

template <class E>
class UStringRef {
public:
    using EncodingType = E;
    using Unit = UnitOf<E>;

    UStringRef() : m_begin(nullptr), m_end(nullptr), m_encoding() {}
    UStringRef(const Unit* begin, const Unit* end, const E& encoding = E())
        : m_begin(begin), m_end(end), m_encoding(encoding) {}

    const Unit* begin() const { return m_begin; }
    const Unit* end() const { return m_end; }
    const E& Encoding() const { return m_encoding; }

    unsigned SizeInUnits() const {
        return std::less<const Unit*>()(m_begin, m_end) ? static_cast<unsigned>(m_end - m_begin) : 0u;
    }
    unsigned SizeInBytes() const { return SizeInUnits() * static_cast<unsigned>(sizeof(Unit)); }
    bool IsEmpty() const { return SizeInUnits() == 0; }

    // True for an empty part; false for an empty text; otherwise whether part occurs anywhere.
    bool Contains(const UStringRef& part) const;

private:
    const Unit* m_begin;
    const Unit* m_end;
    E m_encoding;
};

// A string literal's bytes as UTF-8 text, without the terminating NUL. U8("") is an empty view whose two
// pointers both point at the literal.
template <std::size_t N>
UStringRef<UTF8> U8(const char (&literal)[N]) {
    static_assert(N > 0, "a string literal has a terminating NUL");
    const auto* begin = reinterpret_cast<const uint8_t*>(literal);
    return UStringRef<UTF8>(begin, begin + (N - 1));
}

// What lets the comparisons below take any string of the family on either side. Each owning string
// specialises it next to its definition.
template <class T>
struct UTextAccess {
    static constexpr bool isText = false;
};

template <class E>
struct UTextAccess<UStringRef<E>> {
    static constexpr bool isText = true;
    using Encoding = E;
    static UStringRef<E> Ref(const UStringRef<E>& text) { return text; }
};

namespace UTextDetail {

template <class A, class B, bool = UTextAccess<A>::isText && UTextAccess<B>::isText>
struct SameEncodingTexts : std::false_type {};
template <class A, class B>
struct SameEncodingTexts<A, B, true>
    : std::is_same<typename UTextAccess<A>::Encoding, typename UTextAccess<B>::Encoding> {};

// A pair of family strings of one encoding that are not both plain views (those take the view forms).
template <class A, class B, class R>
using IfMixedTexts = std::enable_if_t<SameEncodingTexts<A, B>::value &&
                                          !(std::is_same<A, UStringRef<typename UTextAccess<A>::Encoding>>::value &&
                                            std::is_same<B, UStringRef<typename UTextAccess<B>::Encoding>>::value),
                                      R>;

template <class A, class B, class R>
using IfTexts = std::enable_if_t<SameEncodingTexts<A, B>::value, R>;

template <class T>
auto RefOf(const T& text) {
    return UTextAccess<T>::Ref(text);
}

template <class Unit>
bool SameUnits(const Unit* a, const Unit* b, unsigned count) {
    return count == 0 || std::memcmp(a, b, count * sizeof(Unit)) == 0;
}

// Equality: true when both are empty, false when exactly one is; otherwise the same unit count and units.
// Encoding values are not compared.
template <class E>
bool Equal(const UStringRef<E>& a, const UStringRef<E>& b) {
    const unsigned n = a.SizeInUnits();
    if (n == 0 || b.SizeInUnits() == 0) return n == b.SizeInUnits();
    return n == b.SizeInUnits() && UTextDetail::SameUnits(a.begin(), b.begin(), n);
}

// Lexicographic by unsigned unit value; the empty text sorts first and a proper prefix before the longer
// text. The order of standard sets and maps keyed by strings.
template <class E>
bool Less(const UStringRef<E>& a, const UStringRef<E>& b) {
    const unsigned na = a.SizeInUnits();
    const unsigned nb = b.SizeInUnits();
    const unsigned n = na < nb ? na : nb;
    for (unsigned i = 0; i < n; ++i) {
        if (a.begin()[i] != b.begin()[i]) return a.begin()[i] < b.begin()[i];
    }
    return na < nb;
}

}  // namespace UTextDetail

template <class A, class B>
UTextDetail::IfTexts<A, B, bool> operator==(const A& a, const B& b) {
    return UTextDetail::Equal(UTextDetail::RefOf(a), UTextDetail::RefOf(b));
}
template <class A, class B>
UTextDetail::IfTexts<A, B, bool> operator!=(const A& a, const B& b) {
    return !UTextDetail::Equal(UTextDetail::RefOf(a), UTextDetail::RefOf(b));
}
template <class A, class B>
UTextDetail::IfTexts<A, B, bool> operator<(const A& a, const B& b) {
    return UTextDetail::Less(UTextDetail::RefOf(a), UTextDetail::RefOf(b));
}

// When both are non-empty, the byte comparison of core's Compare: the first differing byte of a minus that
// of b (unsigned), else -1 or 1 by length, else 0. When either is empty, a's unit count minus b's. Only the
// sign is meaningful.
template <class E>
int Compare(const UStringRef<E>& a, const UStringRef<E>& b) {
    const unsigned na = a.SizeInUnits();
    const unsigned nb = b.SizeInUnits();
    if (na == 0 || nb == 0) return static_cast<int>(static_cast<int64_t>(na) - static_cast<int64_t>(nb));
    const auto* pa = reinterpret_cast<const unsigned char*>(a.begin());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.begin());
    const unsigned ba = a.SizeInBytes();
    const unsigned bb = b.SizeInBytes();
    const unsigned n = ba < bb ? ba : bb;
    for (unsigned i = 0; i < n; ++i) {
        if (pa[i] != pb[i]) return static_cast<int>(pa[i]) - static_cast<int>(pb[i]);
    }
    return ba == bb ? 0 : (ba < bb ? -1 : 1);
}
template <class A, class B>
UTextDetail::IfMixedTexts<A, B, int> Compare(const A& a, const B& b) {
    return Compare(UTextDetail::RefOf(a), UTextDetail::RefOf(b));
}

// False when text is shorter than prefix; otherwise whether its first units equal prefix. An empty prefix
// gives true.
template <class E>
bool StartsWith(const UStringRef<E>& text, const UStringRef<E>& prefix) {
    const unsigned n = prefix.SizeInUnits();
    if (text.SizeInUnits() < n) return false;
    return UTextDetail::Equal(UStringRef<E>(text.begin(), text.begin() + n, text.Encoding()), prefix);
}
template <class A, class B>
UTextDetail::IfMixedTexts<A, B, bool> StartsWith(const A& text, const B& prefix) {
    return StartsWith(UTextDetail::RefOf(text), UTextDetail::RefOf(prefix));
}

template <class E>
bool EndsWith(const UStringRef<E>& text, const UStringRef<E>& suffix) {
    const unsigned n = suffix.SizeInUnits();
    const unsigned size = text.SizeInUnits();
    if (size < n) return false;
    return UTextDetail::Equal(UStringRef<E>(text.begin() + (size - n), text.begin() + size, text.Encoding()), suffix);
}
template <class A, class B>
UTextDetail::IfMixedTexts<A, B, bool> EndsWith(const A& text, const B& suffix) {
    return EndsWith(UTextDetail::RefOf(text), UTextDetail::RefOf(suffix));
}

// The first unit of the first occurrence of pattern, or text's end pointer. An empty text or an empty
// pattern gives the end pointer: an empty pattern is never found.
template <class E>
const UnitOf<E>* Find(const UStringRef<E>& text, const UStringRef<E>& pattern) {
    const unsigned size = text.SizeInUnits();
    const unsigned n = pattern.SizeInUnits();
    if (size == 0 || n == 0 || n > size) return text.end();
    for (unsigned i = 0; i + n <= size; ++i) {
        if (UTextDetail::SameUnits(text.begin() + i, pattern.begin(), n)) return text.begin() + i;
    }
    return text.end();
}
template <class A, class B>
auto Find(const A& text, const B& pattern)
    -> UTextDetail::IfMixedTexts<A, B, const UnitOf<typename UTextAccess<A>::Encoding>*> {
    return Find(UTextDetail::RefOf(text), UTextDetail::RefOf(pattern));
}

// The first unit equal to unit, or the end pointer (also for an empty text).
template <class E>
const UnitOf<E>* Find(const UStringRef<E>& text, UnitOf<E> unit) {
    const unsigned size = text.SizeInUnits();
    for (unsigned i = 0; i < size; ++i) {
        if (text.begin()[i] == unit) return text.begin() + i;
    }
    return text.end();
}

// True when part is empty; false when text is empty; otherwise whether part occurs anywhere.
template <class E>
bool Contains(const UStringRef<E>& text, const UStringRef<E>& part) {
    if (part.SizeInUnits() == 0) return true;
    if (text.SizeInUnits() == 0) return false;
    return Find(text, part) != text.end();
}
template <class A, class B>
UTextDetail::IfMixedTexts<A, B, bool> Contains(const A& text, const B& part) {
    return Contains(UTextDetail::RefOf(text), UTextDetail::RefOf(part));
}

template <class E>
bool UStringRef<E>::Contains(const UStringRef& part) const {
    return ::Contains(*this, part);
}

// The views before and from a position inside text (usually a result of Find).
template <class E>
UStringRef<E> Head(const UStringRef<E>& text, const UnitOf<E>* position) {
    return UStringRef<E>(text.begin(), position, text.Encoding());
}
template <class E>
UStringRef<E> Tail(const UStringRef<E>& text, const UnitOf<E>* position) {
    return UStringRef<E>(position, text.end(), text.Encoding());
}

// Writes the UTF-8 bytes as they are, without transcoding.
inline std::ostream& operator<<(std::ostream& out, const UStringRef<UTF8>& text) {
    return out.write(reinterpret_cast<const char*>(text.begin()), static_cast<std::streamsize>(text.SizeInUnits()));
}
