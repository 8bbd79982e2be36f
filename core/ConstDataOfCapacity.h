#pragma once

// ConstDataOfCapacity<N>: at most N bytes kept inside the object with their length and a terminating NUL,
// so the stored bytes serve as a C string when they hold no NUL. USAsciiStringOfCapacity<N> is the same
// layout holding US-ASCII text; the text writers of numerals, versions, times and addresses return it.

#include <cstdint>
#include <cstring>

#include "core/ConstData.h"
#include "core/ConstDataCapacityExceeded.h"
#include "core/ConstDataRope.h"

template <unsigned N>
class ConstDataOfCapacity {
public:
    static constexpr unsigned capacity = N;

    ConstDataOfCapacity() { bytes[0] = bytes[1] = 0; }
    // Copies the bytes and writes two zero bytes after them.
    explicit ConstDataOfCapacity(ConstData source) {
        const unsigned n = source.Length();
        if (n > N) throw ConstDataCapacityExceeded();
        if (n) std::memcpy(bytes, source.Start(), n);
        length = n;
        bytes[n] = 0;
        bytes[n + 1] = 0;
    }
    // Copies the pieces one after another and writes one zero byte after them.
    explicit ConstDataOfCapacity(ConstDataRopeReference rope) {
        const unsigned n = TotalLength(rope);
        if (n > N) throw ConstDataCapacityExceeded();
        Data(bytes, N) << rope;
        length = n;
        bytes[n] = 0;
    }
    template <unsigned M>
    explicit ConstDataOfCapacity(const ConstDataRope<M>& rope) : ConstDataOfCapacity(rope.Reference()) {}

    unsigned Length() const { return length; }
    const unsigned char* Start() const { return bytes; }
    const char* CString() const { return reinterpret_cast<const char*>(bytes); }
    // The length never exceeds N; said again here so that a copy's bound is visible where the view is used.
    ConstData AsConstData() const { return ConstData(bytes, bytes + (length < N ? length : N)); }
    operator ConstData() const { return AsConstData(); }  // NOLINT

private:
    uint32_t length = 0;
    unsigned char bytes[N + 2];
};

template <unsigned N>
class USAsciiStringOfCapacity : public ConstDataOfCapacity<N> {
public:
    using ConstDataOfCapacity<N>::ConstDataOfCapacity;
    USAsciiStringOfCapacity() = default;
};
