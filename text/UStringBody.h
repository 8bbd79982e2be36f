#pragma once

// UStringBody<E>: the storage record of every owning string. Up to 64 code units live inside the object
// (64, 128 or 256 bytes by the unit's width); larger text lives in a heap array of exactly `capacity`
// units. The storage is the inline area exactly when the capacity is 64. The text is not terminated and
// the units between the end and the capacity are undefined.
//
// notOwner is set only while heap storage is shared with another body (the shared strings); such a body
// never frees its storage.

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "text/TextEncodings.h"

template <class E>
class UStringBody {
public:
    using Unit = UnitOf<E>;
    static constexpr uint32_t inlineUnits = 64;

    UStringBody() : m_begin(m_inline), m_end(m_inline), m_capacity(inlineUnits), m_notOwner(false), m_encoding() {}
    UStringBody(const E& encoding, unsigned size, unsigned capacityHint) : UStringBody() {
        m_encoding = encoding;
        Allocate(size, capacityHint);
    }
    // A duplicate keeps its source's capacity.
    UStringBody(const UStringBody& other) : UStringBody() { Duplicate(other); }
    UStringBody(UStringBody&& other) noexcept : UStringBody() { Seize(other); }
    UStringBody& operator=(UStringBody&& other) noexcept {
        Seize(other);
        return *this;
    }
    UStringBody& operator=(const UStringBody&) = delete;
    ~UStringBody() { Dispose(); }

    // Storage for size units: capacity = the hint, raised to 64, then to the size; heap storage above 64.
    // The units are not initialised. The new storage is obtained before anything held is released, so a
    // failed allocation leaves the body as it was.
    void Allocate(unsigned size, unsigned capacityHint) {
        uint32_t capacity = capacityHint < inlineUnits ? inlineUnits : capacityHint;
        if (capacity < size) capacity = size;
        Unit* storage = capacity > inlineUnits ? new Unit[capacity] : m_inline;
        Dispose();
        m_begin = storage;
        m_end = storage + size;
        m_capacity = capacity;
        m_notOwner = false;
    }

    // Frees heap storage unless it is shared, and returns to the empty inline state.
    void Dispose() noexcept {
        if (!IsInline() && !m_notOwner) delete[] m_begin;
        Defaults(*this);
    }

    // The empty inline state, nothing freed.
    static void Defaults(UStringBody& body) noexcept {
        body.m_begin = body.m_inline;
        body.m_end = body.m_inline;
        body.m_capacity = inlineUnits;
        body.m_notOwner = false;
    }

    // Moves other's text here; other is left empty. Applied only to bodies that own their storage.
    void Seize(UStringBody& other) noexcept {
        if (&other == this) return;
        Dispose();
        m_encoding = other.m_encoding;
        if (other.IsInline()) {
            const uint32_t size = other.SizeInUnits();
            CopyUnits(m_inline, other.m_begin, size);
            m_end = m_inline + size;
        } else {
            m_begin = other.m_begin;
            m_end = other.m_end;
            m_capacity = other.m_capacity;
        }
        m_notOwner = false;
        Defaults(other);
    }

    // Copies other's text into this body, which holds nothing yet; the capacity is other's.
    void Duplicate(const UStringBody& other) {
        if (&other == this) return;
        const uint32_t size = other.SizeInUnits();
        if (other.IsInline()) {
            Dispose();
            CopyUnits(m_inline, other.m_begin, size);
            m_end = m_inline + size;
        } else {
            Allocate(size, other.m_capacity);
            CopyUnits(m_begin, other.m_begin, size);
        }
        m_encoding = other.m_encoding;
    }

    // Inline text is copied; heap text is not: this body takes other's storage and both stop owning it.
    void Share(UStringBody& other) {
        if (&other == this) return;
        if (other.IsInline()) {
            Duplicate(other);
            return;
        }
        Dispose();
        m_begin = other.m_begin;
        m_end = other.m_end;
        m_capacity = other.m_capacity;
        m_encoding = other.m_encoding;
        m_notOwner = true;
        other.m_notOwner = true;
    }

    void Reset(const E& encoding, unsigned size, unsigned capacityHint) {
        Dispose();
        m_encoding = encoding;
        Allocate(size, capacityHint);
    }

    // The end may lie anywhere from begin to begin + capacity, both included.
    void SetEnd(const Unit* end) {
        const std::less<const Unit*> before;
        if (before(end, m_begin) || before(m_begin + m_capacity, end)) throw std::out_of_range("SetEnd out of range");
        m_end = m_begin + (end - m_begin);
    }

    Unit* Get() { return m_begin; }
    const Unit* Get() const { return m_begin; }
    Unit* begin() { return m_begin; }
    const Unit* begin() const { return m_begin; }
    Unit* end() { return m_end; }
    const Unit* end() const { return m_end; }
    unsigned SizeInUnits() const { return m_end > m_begin ? static_cast<unsigned>(m_end - m_begin) : 0u; }
    unsigned CapacityInUnits() const { return m_capacity; }
    bool NotOwner() const { return m_notOwner; }
    const E& Encoding() const { return m_encoding; }
    void SetEncoding(const E& encoding) { m_encoding = encoding; }

    static void CopyUnits(Unit* to, const Unit* from, uint32_t count) {
        if (count) std::memmove(to, from, count * sizeof(Unit));
    }

private:
    bool IsInline() const { return m_begin == m_inline; }

    Unit* m_begin;
    Unit* m_end;
    uint32_t m_capacity;
    bool m_notOwner;
    E m_encoding;
    Unit m_inline[inlineUnits];
};
