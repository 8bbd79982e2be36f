#pragma once

// StackOf<T>: a stack that grows by pieces of doubling size and never moves its elements. The first piece
// is storage the owner gives; further pieces are heap blocks, each twice the size of the one before. One
// emptied piece is kept as a spare, so a stack that moves up and down across a piece boundary allocates
// only once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "core/ConstData.h"

class StackBase {
public:
    struct alignas(std::max_align_t) Piece {
        unsigned char* begin;
        unsigned char* end;
        Piece* previous;
    };

    // The first piece is the given storage, cut to a whole number of elements.
    StackBase(Data firstPiece, uint32_t elementSize);
    ~StackBase();
    StackBase(const StackBase&) = delete;
    StackBase& operator=(const StackBase&) = delete;

    uint32_t Count() const { return m_count; }
    // Room for a new top element, moving on to the spare or a new piece when the current one is full.
    void* Allocate();
    void Pop();
    void Pop(uint32_t n);
    // Count 0; every allocated piece, the spare included, freed.
    void PopAll();
    // The element d places below the top (0 is the top), or null beyond the bottom.
    unsigned char* AtDepth(uint32_t d) const;

    // For tests: the number of heap pieces allocated so far, and whether a spare is kept.
    uint32_t PiecesAllocated() const { return m_piecesAllocated; }
    bool HasSpare() const { return m_spare != nullptr; }

private:
    Piece* AllocatePiece(std::size_t size);
    static void FreePiece(Piece* piece);
    void StepBack();

    Piece m_first;
    uint32_t m_elementSize;
    Piece* m_current;
    Piece* m_spare = nullptr;
    uint32_t m_count = 0;
    unsigned char* m_top;
    uint32_t m_piecesAllocated = 0;
};

template <class T>
class StackOf {
public:
    // The first piece is the given storage (aligned for T by the stack).
    explicit StackOf(Data firstPiece) : m_base(Aligned(firstPiece), sizeof(T)) {}
    ~StackOf() { PopAll(); }
    StackOf(const StackOf&) = delete;
    StackOf& operator=(const StackOf&) = delete;

    uint32_t Count() const { return m_base.Count(); }
    bool IsEmpty() const { return Count() == 0; }

    template <class... Args>
    T& Push(Args&&... args) {
        void* place = m_base.Allocate();
        try {
            return *::new (place) T(std::forward<Args>(args)...);
        } catch (...) {
            m_base.Pop();
            throw;
        }
    }
    T& Top() const { return *AtDepth(0); }
    // The element d places below the top, or null beyond the bottom.
    T* AtDepth(uint32_t d) const { return std::launder(reinterpret_cast<T*>(m_base.AtDepth(d))); }

    void Pop() {
        Top().~T();
        m_base.Pop();
    }
    // Destroys the top n elements (n at most Count()), top first.
    void Pop(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) AtDepth(i)->~T();
        m_base.Pop(n);
    }
    void PopAll() {
        for (uint32_t i = 0; i < Count(); ++i) AtDepth(i)->~T();
        m_base.PopAll();
    }

    const StackBase& Base() const { return m_base; }

private:
    static Data Aligned(Data storage) {
        void* p = storage.begin();
        std::size_t space = storage.Length();
        if (!std::align(alignof(T), sizeof(T), p, space)) return Data(storage.begin(), storage.begin());
        return Data(static_cast<unsigned char*>(p), space);
    }

    StackBase m_base;
};
