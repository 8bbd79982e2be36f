#pragma once

// Small helpers shared by the pthread-based primitives: turning a pthread result into an exception,
// creating condition variables on the wait clock, and holding an internal pthread mutex for a scope.

#include <pthread.h>

#include <cstdint>

#include "text/time/ConvertToTimeout.h"

namespace UnixPlatform {

// Throws E(code) for a non-zero pthread result; does nothing for 0.
template <class E>
void ThrowError(int code)
{
    if (code != 0)
        throw E(static_cast<int32_t>(code));
}

// Initialises cond on the clock that wait deadlines are measured on (TimeoutClock, monotonic), so timed
// waits are not moved by changes of the system time. A failing call throws E.
template <class E>
void InitializeConditionVariable(pthread_cond_t& cond)
{
    pthread_condattr_t attributes;
    ThrowError<E>(pthread_condattr_init(&attributes));
    int result = pthread_condattr_setclock(&attributes, TimeoutClock);
    if (result == 0)
        result = pthread_cond_init(&cond, &attributes);
    pthread_condattr_destroy(&attributes);
    ThrowError<E>(result);
}

// Locks an internal pthread mutex for a scope (a failing lock throws E) and unlocks it when the scope
// ends, also when an exception leaves it.
template <class E>
class LockedPthreadInternalMutex {
public:
    explicit LockedPthreadInternalMutex(pthread_mutex_t& mutex) : m_mutex(mutex)
    {
        ThrowError<E>(pthread_mutex_lock(&m_mutex));
    }
    ~LockedPthreadInternalMutex() { pthread_mutex_unlock(&m_mutex); }
    LockedPthreadInternalMutex(const LockedPthreadInternalMutex&) = delete;
    LockedPthreadInternalMutex& operator=(const LockedPthreadInternalMutex&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

}  // namespace UnixPlatform
