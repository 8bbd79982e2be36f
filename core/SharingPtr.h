#pragma once

// SharingLink and SharingPtr<T>: shared ownership with a count of holders. The count lives in a heap block
// that every copy of a link refers to; the last holder to let go frees the block and deletes the object.
// A null SharingPtr has no block (it is made and passed on every road, so it must cost no allocation), and a
// move hands the block over without touching the count.
//
// The count is a std::atomic rather than a count under a platform mutex: core/ links nothing above it, and
// an atomic decrement-and-test is the one step that lets exactly one of several holders released at the
// same time on different threads delete the object. The shared object itself is not protected.

#include <atomic>
#include <cstdint>
#include <utility>

class SharingLink {
public:
    // A new block with count 1.
    SharingLink() : m_block(new Block) {}
    // No block: refers to nothing, as a released link does.
    struct NoBlock {};
    explicit SharingLink(NoBlock) noexcept : m_block(nullptr) {}
    SharingLink(const SharingLink& other) noexcept : m_block(other.m_block)
    {
        if (m_block)
            m_block->count.fetch_add(1, std::memory_order_relaxed);
    }
    // The moved-from link refers to no block.
    SharingLink(SharingLink&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    SharingLink& operator=(const SharingLink& other) noexcept
    {
        SharingLink copy(other);
        swap(copy);
        return *this;
    }
    SharingLink& operator=(SharingLink&& other) noexcept
    {
        SharingLink taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~SharingLink() { Release(); }

    // Whether this is the only holder.
    bool Alone() const noexcept { return m_block && m_block->count.load(std::memory_order_acquire) == 1; }

    // Exchanges the blocks without touching the counts.
    void swap(SharingLink& other) noexcept { std::swap(m_block, other.m_block); }

    // Lets go of the block: true when this was the last holder (the block is then freed). The link refers
    // to no block afterwards.
    bool Release() noexcept
    {
        Block* block = m_block;
        m_block = nullptr;
        if (!block || block->count.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return false;
        delete block;
        return true;
    }

private:
    struct Block {
        std::atomic<uint32_t> count{1};
    };

    Block* m_block;
};

template <class T>
class SharingPtr {
public:
    // Holds a new object with count 1; null holds nothing and allocates nothing.
    explicit SharingPtr(T* object = nullptr) : m_object(object), m_link(NewLink(object)) {}
    SharingPtr(const SharingPtr& other) noexcept : m_object(other.m_object), m_link(other.m_link) {}
    // Takes other's hold: the count is unchanged and other is null afterwards.
    SharingPtr(SharingPtr&& other) noexcept : m_object(other.m_object), m_link(std::move(other.m_link))
    {
        other.m_object = nullptr;
    }
    // Shares a derived object.
    template <class U>
    SharingPtr(const SharingPtr<U>& other) noexcept : m_object(other.m_object), m_link(other.m_link) {}
    template <class U>
    SharingPtr(SharingPtr<U>&& other) noexcept : m_object(other.m_object), m_link(std::move(other.m_link))
    {
        other.m_object = nullptr;
    }

    SharingPtr& operator=(const SharingPtr& other) noexcept
    {
        SharingPtr copy(other);
        swap(copy);
        return *this;
    }
    // Moving into itself keeps the object.
    SharingPtr& operator=(SharingPtr&& other) noexcept
    {
        SharingPtr taken(std::move(other));
        swap(taken);
        return *this;
    }

    // The holder whose release takes the count to 0 deletes the object.
    ~SharingPtr()
    {
        if (m_link.Release())
            delete m_object;
    }

    T* Get() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    T* operator->() const noexcept { return m_object; }
    bool IsNull() const noexcept { return m_object == nullptr; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    const SharingLink& Link() const noexcept { return m_link; }
    // Whether no other holder shares the object; a null one shares nothing, so it is alone.
    bool Alone() const noexcept { return !m_object || m_link.Alone(); }

    void swap(SharingPtr& other) noexcept
    {
        std::swap(m_object, other.m_object);
        m_link.swap(other.m_link);
    }

private:
    template <class U>
    friend class SharingPtr;

    // A new link (none for null); the object is deleted when the link cannot be made, so that it never leaks.
    static SharingLink NewLink(T* object)
    {
        if (!object)
            return SharingLink(SharingLink::NoBlock{});
        try {
            return SharingLink();
        } catch (...) {
            delete object;
            throw;
        }
    }

    T* m_object;
    SharingLink m_link;
};
