#pragma once

// ArrayOf<T>, ConstArrayOf<T>: element-typed counterparts of Data and ConstData.

#include <algorithm>
#include <cstddef>
#include <cstdint>

template <class T>
class ConstArrayOf {
public:
    const T* m_begin = nullptr;
    const T* m_end = nullptr;

    constexpr ConstArrayOf() = default;
    constexpr ConstArrayOf(const T* b, const T* e) : m_begin(b), m_end(e) {}
    constexpr ConstArrayOf(const T* p, std::size_t count) : m_begin(p), m_end(p + count) {}

    uint32_t Count() const { return m_end > m_begin ? static_cast<uint32_t>(m_end - m_begin) : 0u; }
    bool IsEmpty() const { return Count() == 0; }
    const T* begin() const { return m_begin; }
    const T* end() const { return m_end > m_begin ? m_end : m_begin; }
    const T& operator[](uint32_t i) const { return m_begin[i]; }
};

template <class T>
class ArrayOf {
public:
    T* m_begin = nullptr;
    T* m_end = nullptr;

    constexpr ArrayOf() = default;
    constexpr ArrayOf(T* b, T* e) : m_begin(b), m_end(e) {}
    constexpr ArrayOf(T* p, std::size_t count) : m_begin(p), m_end(p + count) {}

    uint32_t Count() const { return m_end > m_begin ? static_cast<uint32_t>(m_end - m_begin) : 0u; }
    bool IsEmpty() const { return Count() == 0; }
    T* begin() const { return m_begin; }
    T* end() const { return m_end > m_begin ? m_end : m_begin; }
    T& operator[](uint32_t i) const { return m_begin[i]; }
    operator ConstArrayOf<T>() const { return ConstArrayOf<T>(m_begin, m_end); }

    // Copies as many elements as both counts allow to the start of this array, front to back; returns the count.
    uint32_t operator<<(ConstArrayOf<T> source) const {
        const uint32_t n = std::min(Count(), source.Count());
        for (uint32_t i = 0; i < n; ++i) m_begin[i] = source.m_begin[i];
        return n;
    }
};
