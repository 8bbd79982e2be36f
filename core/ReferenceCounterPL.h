#pragma once

// ReferenceCounterPL: the base of objects whose copies share one count of holders, so that the last one
// can release what they stand for. The count is made on the first copy (a lone object has none). It is not
// locked: an object and its copies stay on one thread.

#include <cstdint>

class ReferenceCounterPL {
public:
    ReferenceCounterPL() noexcept : m_count(nullptr) {}
    ReferenceCounterPL(const ReferenceCounterPL& other) : m_count(other.Share()) {}
    ReferenceCounterPL& operator=(const ReferenceCounterPL& other)
    {
        if (this != &other) {
            uint32_t* shared = other.Share();
            Leave();
            m_count = shared;
        }
        return *this;
    }
    virtual ~ReferenceCounterPL() { Leave(); }

protected:
    // Whether no other copy shares this object's count.
    bool IsLastHolder() const noexcept { return m_count == nullptr || *m_count == 1; }

private:
    uint32_t* Share() const
    {
        if (!m_count)
            m_count = new uint32_t(1);
        ++*m_count;
        return m_count;
    }

    void Leave() noexcept
    {
        if (m_count && --*m_count == 0)
            delete m_count;
        m_count = nullptr;
    }

    mutable uint32_t* m_count;
};
