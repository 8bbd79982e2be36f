#pragma once

// CopiedUString<E>: owned text with value semantics, the form kept in members, containers and map keys
// (it orders as its view). Every copy is compact: capacity the larger of the size and 64.

#include <utility>

#include "text/AutoUString.h"
#include "text/MakeUString.h"
#include "text/UStringRef.h"

template <class E>
class CopiedUString : public AutoUString<E> {
    using Auto = AutoUString<E>;

public:
    CopiedUString() = default;
    CopiedUString(const CopiedUString& other) : Auto(MakeUString(other.Ref())) {}
    CopiedUString(const UStringRef<E>& text) : Auto(MakeUString(text)) {}     // NOLINT: a value from a view
    CopiedUString(const AutoUString<E>& text) : Auto(MakeUString(text.Ref())) {}  // NOLINT: as from its view
    CopiedUString(CopiedUString&& other) noexcept : Auto(static_cast<Auto&&>(other)) {}

    // The copy is made before the previous text is released, so assigning a string to itself is safe.
    CopiedUString& operator=(const CopiedUString& other) { return Assign(other.Ref()); }
    CopiedUString& operator=(const UStringRef<E>& text) { return Assign(text); }
    CopiedUString& operator=(const AutoUString<E>& text) { return Assign(text.Ref()); }
    CopiedUString& operator=(CopiedUString&& other) noexcept {
        Auto::operator=(static_cast<Auto&&>(other));
        return *this;
    }

    CopiedUString& operator+=(const UStringRef<E>& text) {
        Auto::operator+=(text);
        return *this;
    }
    CopiedUString& operator+=(const CopiedUString& text) { return *this += text.Ref(); }

private:
    CopiedUString& Assign(const UStringRef<E>& text) {
        Auto copy = MakeUString(text);
        Auto::operator=(std::move(copy));
        return *this;
    }
};

template <class E>
struct UTextAccess<CopiedUString<E>> {
    static constexpr bool isText = true;
    using Encoding = E;
    static UStringRef<E> Ref(const CopiedUString<E>& text) { return text.Ref(); }
};

template <class E>
AutoUString<E> MakeUString(const CopiedUString<E>& text) {
    return MakeUString(text.Ref());
}
