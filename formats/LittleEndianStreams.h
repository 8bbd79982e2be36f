#pragma once
// LittleEndian<N, T> (core/LittleEndian.h) on streams and byte ranges: writing the N low bytes of a value,
// least significant first, and reading N bytes back into a variable:
//   writer << LittleEndian<4>(count);
//   reader >> LittleEndian<4, uint32_t>(count);
//   rest = rest >> LittleEndian<2, char16_t>(unit);

#include <cstdint>
#include <type_traits>

#include "core/ByteSink.h"
#include "core/ConstData.h"
#include "core/ConstDataTooSmall.h"
#include "core/DataReader.h"
#include "core/LittleEndian.h"

namespace LittleEndianDetail {

template <unsigned N, class T>
T FromBytes(const unsigned char* bytes)
{
    uint64_t v = 0;
    for (unsigned i = N; i-- > 0;)
        v = (v << 8) | bytes[i];
    // A signed variable gets the N bytes' two's complement value, so what was written reads back.
    if (std::is_signed<T>::value && N < 8 && (bytes[N - 1] & 0x80) != 0)
        v |= ~uint64_t(0) << (8 * (N % 8));
    return static_cast<T>(v);
}

}  // namespace LittleEndianDetail

// One write of the N bytes.
template <unsigned N, class T>
ByteSink& operator<<(ByteSink& out, LittleEndianRef<N, T> ref)
{
    static_assert(N <= 8, "at most 8 bytes");
    unsigned char bytes[N];
    Data(bytes, bytes + N) << ref;
    out << ConstData(bytes, bytes + N);
    return out;
}

// Exactly N bytes (NoMoreData when the stream ends first) stored as the value of width N.
template <unsigned N, class T>
DataReader& operator>>(DataReader& in, LittleEndianRef<N, T&> ref)
{
    static_assert(N <= 8, "at most 8 bytes");
    unsigned char bytes[N];
    in >> Data(bytes, bytes + N);
    ref.value = LittleEndianDetail::FromBytes<N, std::remove_cv_t<T>>(bytes);
    return in;
}

// Takes N bytes from the start of the range and returns the rest; ConstDataTooSmall, with nothing taken,
// when the range is shorter.
template <unsigned N, class T>
ConstData operator>>(ConstData in, LittleEndianRef<N, T&> ref)
{
    if (in.Length() < N)
        throw ConstDataTooSmall();
    ref.value = LittleEndianDetail::FromBytes<N, std::remove_cv_t<T>>(in.m_begin);
    return ConstData(in.m_begin + N, in.m_end);
}
