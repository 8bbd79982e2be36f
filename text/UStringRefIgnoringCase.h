#pragma once

// Comparisons of texts without regard to ASCII case: only the letters A-Z are folded to a-z, every other
// byte (UTF-8 sequences included) must match exactly. Names, keywords and header fields compare this way.

#include "core/Ascii.h"
#include "core/ConstData.h"
#include "text/UStringRef.h"

namespace UTextDetail {

template <class E>
ConstData BytesOf(const UStringRef<E>& text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.begin());
    return ConstData(begin, begin + text.SizeInBytes());
}

}  // namespace UTextDetail

// Both non-empty: equal byte lengths and equal bytes after folding A-Z; otherwise true when both are empty.
template <class E>
bool EqualIgnoringCase(const UStringRef<E>& a, const UStringRef<E>& b) {
    if (a.SizeInUnits() == 0 || b.SizeInUnits() == 0) return a.SizeInUnits() == b.SizeInUnits();
    return Ascii::EqualIgnoringCase(UTextDetail::BytesOf(a), UTextDetail::BytesOf(b));
}
template <class A, class B>
UTextDetail::IfMixedTexts<A, B, bool> EqualIgnoringCase(const A& a, const B& b) {
    return EqualIgnoringCase(UTextDetail::RefOf(a), UTextDetail::RefOf(b));
}

// Both non-empty: the bytes compared after folding A-Z (the first difference of the folded bytes, else -1
// or 1 by length, else 0). When either is empty, a's unit count minus b's.
template <class E>
int CompareIgnoreCase(const UStringRef<E>& a, const UStringRef<E>& b) {
    const unsigned na = a.SizeInUnits();
    const unsigned nb = b.SizeInUnits();
    if (na == 0 || nb == 0) return static_cast<int>(static_cast<int64_t>(na) - static_cast<int64_t>(nb));
    return static_cast<int>(Ascii::CompareLowercase(UTextDetail::BytesOf(a), UTextDetail::BytesOf(b)));
}
template <class A, class B>
UTextDetail::IfMixedTexts<A, B, int> CompareIgnoreCase(const A& a, const B& b) {
    return CompareIgnoreCase(UTextDetail::RefOf(a), UTextDetail::RefOf(b));
}

// False when text is shorter than prefix; otherwise whether its first units equal prefix ignoring case.
template <class E>
bool StartsWithIgnoringCase(const UStringRef<E>& text, const UStringRef<E>& prefix) {
    const unsigned n = prefix.SizeInUnits();
    if (text.SizeInUnits() < n) return false;
    return EqualIgnoringCase(UStringRef<E>(text.begin(), text.begin() + n, text.Encoding()), prefix);
}
template <class A, class B>
UTextDetail::IfMixedTexts<A, B, bool> StartsWithIgnoringCase(const A& text, const B& prefix) {
    return StartsWithIgnoringCase(UTextDetail::RefOf(text), UTextDetail::RefOf(prefix));
}
