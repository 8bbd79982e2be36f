#pragma once

// StringHelpers<S, E>: the searches of the standard string, as members of the owning strings S. Positions
// and counts are in code units; npos (0xFFFFFFFF) is the not-found position and, as a count, means all.

#include <cstdint>
#include <type_traits>

#include "text/UStringRef.h"

template <class S, class E>
class StringHelpers {
public:
    using Unit = UnitOf<E>;
    static constexpr unsigned npos = 0xFFFFFFFFu;

    // Uses the first min(n, pattern size) units of the pattern. An empty pattern is found at 0 whatever pos
    // is; nothing is found in an empty string.
    unsigned find(const UStringRef<E>& pattern, unsigned pos = 0, unsigned n = npos) const {
        const unsigned used = Used(pattern, n);
        if (used == 0) return 0;
        const unsigned size = Size();
        if (size == 0 || pos > size || static_cast<uint64_t>(pos) + used > size) return npos;
        for (unsigned i = pos; i + used <= size; ++i) {
            if (Matches(i, pattern.begin(), used)) return i;
        }
        return npos;
    }

    // An empty pattern is found at the size. The search starts at min(pos, size - used) and moves towards
    // the start.
    unsigned rfind(const UStringRef<E>& pattern, unsigned pos = npos, unsigned n = npos) const {
        const unsigned used = Used(pattern, n);
        const unsigned size = Size();
        if (used == 0) return size;
        if (size == 0 || used > size) return npos;
        unsigned i = pos < size - used ? pos : size - used;
        for (;; --i) {
            if (Matches(i, pattern.begin(), used)) return i;
            if (i == 0) return npos;
        }
    }

    // The null view on an empty string or past the size; otherwise from pos, n units or up to the end.
    UStringRef<E> substr(unsigned pos = 0, unsigned n = npos) const {
        const unsigned size = Size();
        if (size == 0 || pos > size) return UStringRef<E>();
        const unsigned count = (n == npos || n > size - pos) ? size - pos : n;
        return UStringRef<E>(Begin() + pos, Begin() + pos + count, Self().Encoding());
    }

    // The first differing unit of this minus that of text (unsigned), else -1 / 1 by length, else 0.
    int compare(const UStringRef<E>& text) const {
        const unsigned size = Size();
        const unsigned other = text.SizeInUnits();
        const unsigned n = size < other ? size : other;
        for (unsigned i = 0; i < n; ++i) {
            const Unit a = Begin()[i];
            const Unit b = text.begin()[i];
            if (a != b) return static_cast<int>(static_cast<int64_t>(Unsigned(a)) - static_cast<int64_t>(Unsigned(b)));
        }
        return size == other ? 0 : (size < other ? -1 : 1);
    }

    // The first unit at or after pos that equals any of the first min(n, set size) units of set.
    unsigned find_first_of(const UStringRef<E>& set, unsigned pos = 0, unsigned n = npos) const {
        const unsigned size = Size();
        if (size == 0 || pos > size) return npos;
        const unsigned used = Used(set, n);
        for (unsigned i = pos; i < size; ++i) {
            if (InSet(Begin()[i], set, used)) return i;
        }
        return npos;
    }

    // The search starts at min(pos, size - 1) and moves towards the start.
    unsigned find_last_of(const UStringRef<E>& set, unsigned pos = npos, unsigned n = npos) const {
        const unsigned size = Size();
        if (size == 0) return npos;
        const unsigned used = Used(set, n);
        for (unsigned i = pos < size - 1 ? pos : size - 1;; --i) {
            if (InSet(Begin()[i], set, used)) return i;
            if (i == 0) return npos;
        }
    }

private:
    const S& Self() const { return static_cast<const S&>(*this); }
    const Unit* Begin() const { return Self().begin(); }
    unsigned Size() const { return Self().SizeInUnits(); }

    static unsigned Used(const UStringRef<E>& pattern, unsigned n) {
        const unsigned size = pattern.SizeInUnits();
        return n < size ? n : size;
    }
    bool Matches(unsigned at, const Unit* pattern, unsigned count) const {
        for (unsigned j = 0; j < count; ++j) {
            if (Begin()[at + j] != pattern[j]) return false;
        }
        return true;
    }
    static bool InSet(Unit unit, const UStringRef<E>& set, unsigned used) {
        for (unsigned j = 0; j < used; ++j) {
            if (set.begin()[j] == unit) return true;
        }
        return false;
    }
    static uint32_t Unsigned(Unit unit) { return static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(unit)); }
};
