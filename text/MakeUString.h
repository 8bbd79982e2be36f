#pragma once

// MakeUString: an owned copy of a text, compact (capacity the larger of its size and 64). A source whose
// begin lies after its end gives an empty string. (The forms with a format and arguments are the
// message formatter's.)

#include <type_traits>

#include "text/AutoUString.h"
#include "text/UStringRef.h"

template <class E>
AutoUString<E> MakeUString(const UnitOf<E>* begin, const UnitOf<E>* end, const E& encoding) {
    const unsigned size = UStringRef<E>(begin, end, encoding).SizeInUnits();
    AutoUString<E> result(encoding, size, size);
    UStringBody<E>::CopyUnits(result.begin(), begin, size);
    return result;
}

template <class E>
AutoUString<E> MakeUString(const UStringRef<E>& text) {
    // A stateless encoding is made afresh: copying the view's empty member makes GCC warn of an
    // uninitialised read in optimised builds.
    if constexpr (std::is_empty<E>::value) {
        return MakeUString<E>(text.begin(), text.end(), E{});
    } else {
        return MakeUString<E>(text.begin(), text.end(), text.Encoding());
    }
}
