#pragma once

// FiniteStack<T, N>: a stack of at most N elements inside the object. It grows downward from the end of its
// storage; elements never move, and a push onto a full stack throws StackFull.

#include <cstdint>
#include <new>
#include <utility>

#include "core/StackFull.h"

class FiniteStackBase {
public:
    FiniteStackBase(unsigned char* storage, uint32_t capacity, uint32_t elementSize)
        : m_begin(storage), m_end(storage + uint64_t(capacity) * elementSize), m_elementSize(elementSize),
          m_top(m_end) {}
    FiniteStackBase(const FiniteStackBase&) = delete;
    FiniteStackBase& operator=(const FiniteStackBase&) = delete;

    uint32_t Count() const { return m_count; }
    // Room for a new top element; throws StackFull when the storage is used up.
    void* Allocate(unsigned size) {
        if (m_top == m_begin || static_cast<uint64_t>(m_top - m_begin) < size) throw StackFull();
        m_top -= size;
        ++m_count;
        return m_top;
    }
    // Drops the element when it is the top one; otherwise nothing.
    void Release(void* element) {
        if (m_count != 0 && element == m_top) {
            m_top += m_elementSize;
            --m_count;
        }
    }
    void Pop(uint32_t n) {
        m_top += uint64_t(n) * m_elementSize;
        m_count -= n;
    }
    void PopAll() {
        m_count = 0;
        m_top = m_end;
    }
    // The element d places below the top (0 is the top), or null beyond the bottom.
    unsigned char* AtDepth(uint32_t d) const { return d < m_count ? m_top + uint64_t(d) * m_elementSize : nullptr; }

private:
    unsigned char* m_begin;
    unsigned char* m_end;
    uint32_t m_elementSize;
    uint32_t m_count = 0;
    unsigned char* m_top;
};

template <class T, unsigned N>
class FiniteStack {
public:
    FiniteStack() : m_base(m_storage, N, sizeof(T)) {}
    ~FiniteStack() { PopAll(); }
    FiniteStack(const FiniteStack&) = delete;
    FiniteStack& operator=(const FiniteStack&) = delete;

    static constexpr uint32_t Capacity() { return N; }
    uint32_t Count() const { return m_base.Count(); }
    bool IsEmpty() const { return Count() == 0; }
    bool IsFull() const { return Count() == N; }

    // Constructs a new top element; throws StackFull when N elements are held.
    template <class... Args>
    T& Push(Args&&... args) {
        void* place = m_base.Allocate(sizeof(T));
        try {
            return *::new (place) T(std::forward<Args>(args)...);
        } catch (...) {
            m_base.Release(place);
            throw;
        }
    }
    T& Top() { return *AtDepth(0); }
    const T& Top() const { return *AtDepth(0); }
    // The element d places below the top, or null beyond the bottom.
    T* AtDepth(uint32_t d) const { return std::launder(reinterpret_cast<T*>(m_base.AtDepth(d))); }

    void Pop() { Pop(1); }
    // Destroys the top n elements (n at most Count()), top first.
    void Pop(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) AtDepth(i)->~T();
        m_base.Pop(n);
    }
    void PopAll() { Pop(Count()); }

private:
    alignas(T) unsigned char m_storage[N * sizeof(T)];
    FiniteStackBase m_base;
};
