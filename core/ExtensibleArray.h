#pragma once

// ExtensibleArray<T, N>: an array that grows by blocks of doubling size and never moves its elements. Block 0
// is storage for N elements inside the object; block k (1..23) holds B * 2^k bytes (B the size of block 0)
// and is allocated when first needed. Releasing keeps one block of slack, so a count that goes up and down
// around a block boundary does not allocate and free over and over.

#include <cstdint>
#include <new>
#include <utility>

#include "core/ConstData.h"

class ExtensibleArrayBase {
public:
    static constexpr unsigned blockCount = 24;

    ExtensibleArrayBase(uint32_t elementSize, Data firstBlock);
    ~ExtensibleArrayBase();
    ExtensibleArrayBase(const ExtensibleArrayBase&) = delete;
    ExtensibleArrayBase& operator=(const ExtensibleArrayBase&) = delete;

    uint32_t Count() const { return m_count; }
    // The address for element number Count() (its block allocated when missing); the count goes up by one.
    // Throws std::bad_alloc beyond the capacity of the 24 blocks.
    void* Allocate(unsigned size);
    // Drops the last n elements and frees the blocks beyond the one holding byte offset 2 * count * element size.
    void Release(uint32_t n);
    // Release(1) when the element is the last one in use; otherwise nothing.
    void Release(void* element);
    // Count 0 and every allocated block freed.
    void ReleaseAll();

    // The address of element i (i below Count()).
    unsigned char* At(uint32_t i) const;
    // Whether block k is allocated (block 0, the caller's storage, always is).
    bool HasBlock(unsigned k) const { return k < blockCount && m_blocks[k] != nullptr; }

private:
    unsigned BlockOf(uint64_t offset) const;
    uint64_t BlockStart(unsigned k) const { return uint64_t(m_firstBlockSize) * ((uint64_t(1) << k) - 1); }

    uint32_t m_elementSize;
    uint32_t m_firstBlockSize;
    uint32_t m_count = 0;
    unsigned char* m_blocks[blockCount] = {};
};

template <class T, unsigned N>
class ExtensibleArray {
    static_assert(N > 0, "ExtensibleArray needs room for at least one element inside the object");

public:
    ExtensibleArray() : m_base(sizeof(T), Data(m_inline, sizeof m_inline)) {}
    ~ExtensibleArray() { ReleaseAll(); }
    ExtensibleArray(const ExtensibleArray&) = delete;
    ExtensibleArray& operator=(const ExtensibleArray&) = delete;

    uint32_t Count() const { return m_base.Count(); }
    bool IsEmpty() const { return Count() == 0; }

    // Constructs a new last element in place.
    template <class... Args>
    T& Add(Args&&... args) {
        void* place = m_base.Allocate(sizeof(T));
        try {
            return *::new (place) T(std::forward<Args>(args)...);
        } catch (...) {
            m_base.Release(1);
            throw;
        }
    }

    T& operator[](uint32_t i) { return *std::launder(reinterpret_cast<T*>(m_base.At(i))); }
    const T& operator[](uint32_t i) const { return *std::launder(reinterpret_cast<const T*>(m_base.At(i))); }
    T& Last() { return (*this)[Count() - 1]; }

    // Destroys the last n elements, from the last backwards.
    void Release(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) (*this)[Count() - 1 - i].~T();
        m_base.Release(n);
    }
    // Releases the element when it is the last one in use; otherwise nothing.
    void Release(T* element) {
        if (Count() != 0 && element == &Last()) Release(1u);
    }
    void ReleaseAll() {
        for (uint32_t i = Count(); i > 0; --i) (*this)[i - 1].~T();
        m_base.ReleaseAll();
    }

    const ExtensibleArrayBase& Base() const { return m_base; }

private:
    alignas(T) unsigned char m_inline[N * sizeof(T)];
    ExtensibleArrayBase m_base;
};
