#pragma once

// ConstDataRope<N>: a fixed list of N byte ranges standing for their concatenation. It holds no bytes:
// every piece must outlive the rope. Functions take a ConstDataRopeReference, which serves every length.
//
//     ConstDataRope<3> rope = ConstDataRope<1>(prefix) + digits + suffix;

#include <cstddef>
#include <string>

#include "core/Buffer.h"
#include "core/ConstData.h"

class ConstDataRopeReference {
public:
    const ConstData* first = nullptr;
    const ConstData* end = nullptr;

    constexpr ConstDataRopeReference() = default;
    constexpr ConstDataRopeReference(const ConstData* f, const ConstData* e) : first(f), end(e) {}
    ConstDataRopeReference(const ConstData& single) : first(&single), end(&single + 1) {}  // NOLINT

    const ConstData* begin() const { return first; }
    std::size_t Count() const { return end > first ? static_cast<std::size_t>(end - first) : 0u; }
};

template <unsigned N>
class ConstDataRope {
    static_assert(N >= 1, "a rope has at least one piece");

public:
    ConstData pieces[N];

    template <unsigned M = N, class = std::enable_if_t<M == 1>>
    ConstDataRope(ConstData piece) : pieces{piece} {}  // NOLINT: a range is a rope of one piece
    template <unsigned M = N, class = std::enable_if_t<(M > 1)>>
    ConstDataRope(const ConstDataRope<M - 1>& head, ConstData last) {
        for (unsigned i = 0; i + 1 < N; ++i) pieces[i] = head.pieces[i];
        pieces[N - 1] = last;
    }

    operator ConstDataRopeReference() const { return ConstDataRopeReference(pieces, pieces + N); }  // NOLINT
    ConstDataRopeReference Reference() const { return *this; }
};

template <unsigned N>
ConstDataRope<N + 1> operator+(const ConstDataRope<N>& head, ConstData last) {
    return ConstDataRope<N + 1>(head, last);
}

unsigned TotalLength(ConstDataRopeReference rope);
// Copies the pieces in order as far as the range allows; returns what is left of the range.
Data operator<<(Data out, ConstDataRopeReference rope);
// The same into a write window; bytes that do not fit are dropped without error.
Buffer& operator<<(Buffer& out, ConstDataRopeReference rope);
std::string MakeString(ConstDataRopeReference rope);
