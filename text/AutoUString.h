#pragma once

// AutoUString<E>: the result type of every function that produces text. It is move-only: a result is
// handed from function to caller without copying its units, and the source is left empty. Keep text in
// members and containers as CopiedUString<E>.

#include <cstdint>
#include <stdexcept>

#include "text/StringHelpers.h"
#include "text/UStringBody.h"
#include "text/UStringRef.h"

template <class E>
class AutoUString : public UStringBody<E>, public StringHelpers<AutoUString<E>, E> {
    using Body = UStringBody<E>;

public:
    using EncodingType = E;
    using Unit = UnitOf<E>;
    static constexpr unsigned npos = 0xFFFFFFFFu;

    AutoUString() = default;
    // Room for size units (not initialised) in storage of at least capacityHint units.
    AutoUString(const E& encoding, unsigned size, unsigned capacityHint) : Body(encoding, size, capacityHint) {}
    explicit AutoUString(Body&& body) noexcept { Body::Seize(body); }
    AutoUString(AutoUString&& other) noexcept { Body::Seize(other); }
    AutoUString& operator=(AutoUString&& other) noexcept {
        Body::Seize(other);
        return *this;
    }
    AutoUString(const AutoUString&) = delete;
    AutoUString& operator=(const AutoUString&) = delete;

    UStringRef<E> Ref() const { return UStringRef<E>(Body::begin(), Body::end(), Body::Encoding()); }
    operator UStringRef<E>() const { return Ref(); }  // NOLINT: every string is usable as a view

    using Body::begin;
    using Body::end;

    // Appends in place while the capacity allows, else moves to storage of max(new size, 2 x old size).
    // Appending a view of this string's own text is safe.
    AutoUString& operator+=(const UStringRef<E>& text) {
        Append(text.begin(), text.SizeInUnits());
        return *this;
    }

    // The view's units from pos on, at most count of them (npos, or a count past the end, takes the rest).
    // A position past the view's end is refused.
    AutoUString& append(const UStringRef<E>& text, unsigned pos, unsigned count) {
        const unsigned size = text.SizeInUnits();
        if (pos > size) throw std::out_of_range("append position range error");
        const unsigned n = (count == npos || count > size - pos) ? size - pos : count;
        Append(text.begin() + pos, n);
        return *this;
    }

    // Erases count units from pos (npos, or a count past the end, erases to the end).
    void erase(unsigned pos, unsigned count) {
        const unsigned size = Body::SizeInUnits();
        if (size == 0) return;
        if (pos > size) throw std::out_of_range("erase first range error");
        const unsigned n = (count == npos || count > size - pos) ? size - pos : count;
        erase(Body::begin() + pos, Body::begin() + pos + n);
    }

    // Erases [first, last). The capacity never shrinks.
    void erase(const Unit* first, const Unit* last) {
        if (Body::SizeInUnits() == 0) return;
        if (!Inside(first)) throw std::out_of_range("erase start pointer error");
        if (!Inside(last)) throw std::out_of_range("erase end pointer error");
        if (last < first) throw std::out_of_range("erase pointer overlap error");
        Unit* const from = Body::begin() + (first - Body::begin());
        if (first == Body::end() || last == Body::end()) {
            Body::SetEnd(from);
            return;
        }
        const unsigned tail = static_cast<unsigned>(Body::end() - last);
        Body::CopyUnits(from, last, tail);
        Body::SetEnd(from + tail);
    }

    Unit operator[](unsigned index) const {
        if (index >= Body::SizeInUnits()) throw std::out_of_range("operator[] range error");
        return Body::begin()[index];
    }

    // The text as a body; this string is left empty.
    Body Release() {
        Body released;
        released.Seize(*this);
        return released;
    }

protected:
    void Append(const Unit* units, unsigned added) {
        if (added == 0) return;
        const unsigned old = Body::SizeInUnits();
        const uint64_t newSize = static_cast<uint64_t>(old) + added;
        if (newSize > 0xFFFFFFFFu) throw std::length_error("UString size beyond 32 bits");
        if (newSize <= Body::CapacityInUnits()) {
            Body::CopyUnits(Body::end(), units, added);
            Body::SetEnd(Body::end() + added);
            return;
        }
        const uint64_t doubled = 2 * static_cast<uint64_t>(old);
        const uint64_t hint = doubled > newSize ? (doubled > 0xFFFFFFFFu ? 0xFFFFFFFFu : doubled) : newSize;
        Body grown(Body::Encoding(), static_cast<unsigned>(newSize), static_cast<unsigned>(hint));
        Body::CopyUnits(grown.begin(), Body::begin(), old);
        Body::CopyUnits(grown.begin() + old, units, added);
        Body::Seize(grown);
    }

private:
    bool Inside(const Unit* p) const {
        const std::less<const Unit*> before;
        return !before(p, Body::begin()) && !before(Body::end(), p);
    }
};

template <class E>
struct UTextAccess<AutoUString<E>> {
    static constexpr bool isText = true;
    using Encoding = E;
    static UStringRef<E> Ref(const AutoUString<E>& text) { return text.Ref(); }
};
