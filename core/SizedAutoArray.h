#pragma once

// SizedAutoArray<T>: the sole owner of an array made with new[], with its end. AutoArray<T>: the same owner
// without the end. Both are move-only: a move takes the array over and leaves the source empty.

#include <cstddef>
#include <utility>

template <class T>
class AutoArray {
public:
    AutoArray() = default;
    explicit AutoArray(T* array) : m_array(array) {}
    AutoArray(AutoArray&& other) noexcept : m_array(std::exchange(other.m_array, nullptr)) {}
    AutoArray& operator=(AutoArray&& other) noexcept {
        if (this != &other) {
            delete[] m_array;
            m_array = std::exchange(other.m_array, nullptr);
        }
        return *this;
    }
    AutoArray(const AutoArray&) = delete;
    AutoArray& operator=(const AutoArray&) = delete;
    ~AutoArray() { delete[] m_array; }

    T* Get() const { return m_array; }
    T* Release() { return std::exchange(m_array, nullptr); }
    T& operator[](std::size_t i) const { return m_array[i]; }

private:
    T* m_array = nullptr;
};

template <class T>
class SizedAutoArray {
public:
    T* begin = nullptr;
    T* end = nullptr;

    SizedAutoArray() = default;
    SizedAutoArray(T* b, T* e) : begin(b), end(e) {}
    SizedAutoArray(SizedAutoArray&& other) noexcept
        : begin(std::exchange(other.begin, nullptr)), end(std::exchange(other.end, nullptr)) {}
    SizedAutoArray& operator=(SizedAutoArray&& other) noexcept {
        if (this != &other) {
            delete[] begin;
            begin = std::exchange(other.begin, nullptr);
            end = std::exchange(other.end, nullptr);
        }
        return *this;
    }
    SizedAutoArray(const SizedAutoArray&) = delete;
    SizedAutoArray& operator=(const SizedAutoArray&) = delete;
    ~SizedAutoArray() { delete[] begin; }

    std::size_t Count() const { return static_cast<std::size_t>(end - begin); }
    bool IsEmpty() const { return begin == end; }
    T& operator[](std::size_t i) const { return begin[i]; }
};

// An owned array of n default-constructed (value-initialised) elements.
template <class T>
SizedAutoArray<T> CreateArray(std::size_t n) {
    T* array = new T[n]();
    return SizedAutoArray<T>(array, array + n);
}
