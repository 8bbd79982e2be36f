#pragma once

// SharedUString<E>: owned text whose copies share one heap buffer. A copy joins the source's group and
// points at the same units (text of at most 64 units is copied inline instead); every change builds a new
// body and leaves the group first, so a shared buffer is never written after it is shared. The last member
// of a group frees the buffer.
//
// Copies may live on different threads: the group's count is atomic and leaving a group decides in one
// step whether this body was the last holder. One SharedUString object (as against its copies) is used by
// one thread at a time, since copying from it marks its body as sharing.

#include <utility>

#include "core/SharingPtr.h"
#include "text/AutoUString.h"
#include "text/MakeUString.h"
#include "text/UStringBody.h"
#include "text/UStringRef.h"

template <class E>
class SharedUString {
    using Body = UStringBody<E>;

public:
    using EncodingType = E;
    using Unit = UnitOf<E>;

    SharedUString() = default;
    SharedUString(const SharedUString& other) { Link(other); }
    // Holds a duplicate of the text, with its capacity.
    SharedUString(const AutoUString<E>& text) { m_body.Duplicate(text); }  // NOLINT: a value from a result
    ~SharedUString() { Leave(); }

    SharedUString& operator=(const SharedUString& other) {
        if (this != &other) {
            Detach();
            Link(other);
        }
        return *this;
    }
    SharedUString& operator=(const AutoUString<E>& text) {
        Body copy(text);  // made before leaving the group: text may view this string's buffer
        Detach();
        m_body.Seize(copy);
        return *this;
    }

    // Holds a compact copy of the view (which may view this string's own text).
    void RefToBody(const UStringRef<E>& text) {
        AutoUString<E> copy = MakeUString(text);
        Detach();
        m_body.Seize(copy);
    }

    // Builds a new body of the old text and the added units, then leaves the group for it.
    SharedUString& operator+=(const UStringRef<E>& text) {
        const unsigned added = text.SizeInUnits();
        if (added == 0) return *this;
        const unsigned old = m_body.SizeInUnits();
        const unsigned size = old + added;
        const unsigned doubled = 2 * old;
        Body grown(m_body.Encoding(), size, doubled > size ? doubled : size);
        Body::CopyUnits(grown.begin(), m_body.begin(), old);
        Body::CopyUnits(grown.begin() + old, text.begin(), added);
        Detach();
        m_body.Seize(grown);
        return *this;
    }

    UStringRef<E> Ref() const { return UStringRef<E>(m_body.begin(), m_body.end(), m_body.Encoding()); }
    operator UStringRef<E>() const { return Ref(); }  // NOLINT: every string is usable as a view
    const Unit* begin() const { return m_body.begin(); }
    const Unit* end() const { return m_body.end(); }
    unsigned SizeInUnits() const { return m_body.SizeInUnits(); }
    unsigned CapacityInUnits() const { return m_body.CapacityInUnits(); }
    const E& Encoding() const { return m_body.Encoding(); }
    // Whether no other copy belongs to this string's group.
    bool IsAlone() const { return m_link.Alone(); }

private:
    // Takes other's text (heap text shared, inline text copied) and joins its group.
    void Link(const SharedUString& other) {
        m_body.Share(other.m_body);
        m_link = other.m_link;
    }

    // Leaves the group: the last holder frees the storage, the others forget it.
    void Leave() noexcept {
        if (m_link.Release()) {
            // The last holder owns the buffer whatever its flag says: a body that seizes it clears the flag
            // and frees it.
            Body last;
            last.Seize(m_body);
        } else {
            Body::Defaults(m_body);
        }
    }
    void Detach() {
        SharingLink fresh;  // allocated first, so a failure leaves the string as it was
        Leave();
        m_link.swap(fresh);
    }

    // Copying marks the source body as sharing.
    mutable Body m_body;
    SharingLink m_link;
};

template <class E>
struct UTextAccess<SharedUString<E>> {
    static constexpr bool isText = true;
    using Encoding = E;
    static UStringRef<E> Ref(const SharedUString<E>& text) { return text.Ref(); }
};

template <class E>
AutoUString<E> MakeUString(const SharedUString<E>& text) {
    return MakeUString(text.Ref());
}
