#pragma once

// CriticalSectionPL: the older scoped-lock pair of a few process-wide objects. GetToken locks the section
// and returns a CriticalSectionTokenPL; the lock stays held while any copy of that token lives, so a
// function that must run under the lock takes a token as proof. Tokens stay on the thread that made them.
//
// The lock is a std::recursive_mutex (platform/'s AccessLock is the same recursive pthread mutex, but core/
// links nothing above it).

#include <mutex>

#include "core/ReferenceCounterPL.h"

class CriticalSectionTokenPL : public ReferenceCounterPL {
public:
    explicit CriticalSectionTokenPL(std::recursive_mutex& lock) : m_lock(&lock) { lock.lock(); }
    CriticalSectionTokenPL(const CriticalSectionTokenPL& other) = default;
    CriticalSectionTokenPL& operator=(const CriticalSectionTokenPL&) = delete;
    // The last copy unlocks.
    ~CriticalSectionTokenPL() override
    {
        if (IsLastHolder())
            m_lock->unlock();
    }

private:
    std::recursive_mutex* m_lock;
};

class CriticalSectionPL {
public:
    CriticalSectionPL() = default;
    CriticalSectionPL(const CriticalSectionPL&) = delete;
    CriticalSectionPL& operator=(const CriticalSectionPL&) = delete;

    CriticalSectionTokenPL GetToken() const { return CriticalSectionTokenPL(m_lock); }

private:
    mutable std::recursive_mutex m_lock;
};
