#pragma once

// AutoNullTerminated<E>: owned text followed by one zero code unit, for C interfaces (begin() of an 8-bit
// encoding is a C string). The zero unit is not part of the text; the text itself may hold zero units,
// which a C reader takes for the end. Move-only, like the AutoUString it is made from.

#include <stdexcept>
#include <utility>

#include "text/AutoUString.h"
#include "text/UStringBody.h"
#include "text/UStringRef.h"

template <class E>
class AutoNullTerminated : private UStringBody<E> {
    using Body = UStringBody<E>;

public:
    using EncodingType = E;
    using Unit = UnitOf<E>;

    // Takes the text's storage when there is room for the terminator (the text is left empty); otherwise
    // makes a copy with one unit more and leaves the text as it was. With lastIsTerminator the text's last
    // unit stops counting as text and stays in place as the terminator.
    AutoNullTerminated(AutoUString<E>& text, bool lastIsTerminator) { Take(text, lastIsTerminator); }
    AutoNullTerminated(AutoUString<E>&& text, bool lastIsTerminator) { Take(text, lastIsTerminator); }

    AutoNullTerminated(AutoNullTerminated&& other) noexcept { Body::Seize(other); }
    AutoNullTerminated& operator=(AutoNullTerminated&& other) noexcept {
        Body::Seize(other);
        return *this;
    }
    AutoNullTerminated(const AutoNullTerminated&) = delete;
    AutoNullTerminated& operator=(const AutoNullTerminated&) = delete;

    // The view's units (all but the last with lastIsTerminator and a non-empty view), then a zero unit.
    static AutoNullTerminated CreateBody(const E& encoding, const UStringRef<E>& text, bool lastIsTerminator) {
        unsigned size = text.SizeInUnits();
        if (lastIsTerminator && size > 0) --size;
        return AutoNullTerminated(encoding, text.begin(), size);
    }

    const Unit* begin() const { return Body::begin(); }
    const Unit* end() const { return Body::end(); }
    unsigned SizeInUnits() const { return Body::SizeInUnits(); }
    unsigned CapacityInUnits() const { return Body::CapacityInUnits(); }
    const E& Encoding() const { return Body::Encoding(); }
    UStringRef<E> Ref() const { return UStringRef<E>(begin(), end(), Encoding()); }

private:
    AutoNullTerminated(const E& encoding, const Unit* units, unsigned size) : Body(encoding, size, size + 1) {
        Body::CopyUnits(Body::begin(), units, size);
        Body::begin()[size] = Unit(0);
    }

    void Take(AutoUString<E>& text, bool lastIsTerminator) {
        const unsigned size = text.SizeInUnits();
        if (size >= text.CapacityInUnits() && !lastIsTerminator) {
            AutoNullTerminated copy(text.Encoding(), text.begin(), size);
            Body::Seize(copy);
            return;
        }
        if (lastIsTerminator && size == 0) throw std::out_of_range("SetEnd out of range");
        Body::Seize(text);
        if (lastIsTerminator) {
            Body::SetEnd(Body::end() - 1);
        } else {
            *Body::end() = Unit(0);
        }
    }
};

template <class E>
struct UTextAccess<AutoNullTerminated<E>> {
    static constexpr bool isText = true;
    using Encoding = E;
    static UStringRef<E> Ref(const AutoNullTerminated<E>& text) { return text.Ref(); }
};
