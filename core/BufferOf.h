#pragma once

// BufferOf<T>: a write window over an element array that counts what has been written.
// ConstBufferOf<T>: a read cursor that remembers the whole array it was made from.

#include <algorithm>
#include <cstdint>

#include "core/ArrayOf.h"
#include "core/DataOverflow.h"

template <class T>
class ConstBufferOf;

template <class T>
class BufferOf {
public:
    ArrayOf<T> array;
    uint32_t count = 0;

    BufferOf() = default;
    explicit BufferOf(ArrayOf<T> a) : array(a) {}

    ArrayOf<T> Filled() const { return ArrayOf<T>(array.m_begin, array.m_begin + count); }
    ArrayOf<T> Free() const { return ArrayOf<T>(array.m_begin + count, array.m_end); }
    uint32_t FreeCount() const { return array.Count() - count; }
    void Put(const T& value) {
        if (FreeCount() == 0) throw DataOverflow();
        array.m_begin[count++] = value;
    }

    // Copies as many elements as both allow from the cursor's rest; advances the cursor and the count.
    BufferOf& operator<<(ConstBufferOf<T>& in);
};

template <class T>
class ConstBufferOf {
public:
    ConstArrayOf<T> whole;
    ConstArrayOf<T> rest;

    ConstBufferOf() = default;
    explicit ConstBufferOf(ConstArrayOf<T> a) : whole(a), rest(a) {}

    void Reset(ConstArrayOf<T> a) { whole = rest = a; }
    bool AtEnd() const { return rest.Count() == 0; }
    // Requires an element to be left.
    const T& Get() { return *rest.m_begin++; }

    // The copy of BufferOf::operator<<, from this side; returns the count copied.
    uint32_t operator>>(BufferOf<T>& out) {
        const uint32_t n = out.Free() << rest;
        rest.m_begin += n;
        out.count += n;
        return n;
    }
};

template <class T>
BufferOf<T>& BufferOf<T>::operator<<(ConstBufferOf<T>& in) {
    in >> *this;
    return *this;
}
