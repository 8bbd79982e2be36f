#pragma once

// LittleEndian<N>(value): the N low bytes of an integer, least significant first, as written into records.
// On a modifiable variable it refers to the variable, so the same expression also reads into it
// (formats/LittleEndianStreams.h); on anything else it holds a copy of the value.

#include <cstdint>

#include "core/ConstData.h"
#include "core/DataTooSmall.h"

template <unsigned N, class T>
struct LittleEndianRef {
    T value;
};

template <unsigned N, class T>
LittleEndianRef<N, T&> LittleEndian(T& variable) {
    return LittleEndianRef<N, T&>{variable};
}

template <unsigned N, class T>
LittleEndianRef<N, T> LittleEndian(const T& value) {
    return LittleEndianRef<N, T>{value};
}

// Stores the N bytes at the start of the range and returns the range after them; throws DataTooSmall when
// the range holds fewer than N bytes.
template <unsigned N, class T>
Data operator<<(Data out, LittleEndianRef<N, T> ref) {
    if (out.Length() < N) throw DataTooSmall();
    uint64_t v = static_cast<uint64_t>(ref.value);
    for (unsigned i = 0; i < N; ++i, v >>= 8) out.m_begin[i] = static_cast<unsigned char>(v);
    return Data(out.m_begin + N, out.m_end);
}
