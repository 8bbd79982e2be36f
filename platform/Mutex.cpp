/*
 * Builds a re-entrant lock from a pthread mutex, a condition variable, an owner and a hold count.
 * Waiting and trying both test Available and then Acquire under the internal lock, and releasing
 * takes the same lock, so a thread that acquired twice must release twice before another gets in.
 */
#include "platform/Mutex.h"

#include "platform/PthreadCalls.h"

namespace UnixPlatform {

Mutex::Mutex() : m_owner(), m_holds(0)
{
    ThrowError<MutexError>(pthread_mutex_init(&m_lock, nullptr));
    try {
        InitializeConditionVariable<MutexError>(m_released);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the lock already made is
        // destroyed here.
        pthread_mutex_destroy(&m_lock);
        throw;
    }
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_lock);
    pthread_cond_destroy(&m_released);
}

bool Mutex::Available() const
{
    return m_holds == 0 || pthread_equal(m_owner, pthread_self());
}

void Mutex::Acquire()
{
    m_owner = pthread_self();
    ++m_holds;
}

void Mutex::Release()
{
    if (m_holds == 0)
        return;
    if (--m_holds == 0)
        ThrowError<MutexError>(pthread_cond_signal(&m_released));
}

Mutex* WaitForMutex(Mutex& mutex)
{
    LockedPthreadInternalMutex<MutexError> locked(mutex.m_lock);
    // Tested again after each wake-up, which may be spurious or come after another thread took the
    // mutex.
    while (!mutex.Available())
        ThrowError<MutexError>(pthread_cond_wait(&mutex.m_released, &mutex.m_lock));
    mutex.Acquire();
    return &mutex;
}

Mutex* TryMutex(Mutex& mutex)
{
    LockedPthreadInternalMutex<MutexError> locked(mutex.m_lock);
    if (!mutex.Available())
        return nullptr;
    mutex.Acquire();
    return &mutex;
}

void ReleaseMutex(Mutex* mutex)
{
    if (!mutex)
        return;
    LockedPthreadInternalMutex<MutexError> locked(mutex->m_lock);
    mutex->Release();
}

}  // namespace UnixPlatform

AutoMutexAquisition& AutoMutexAquisition::operator=(AutoMutexAquisition&& other)
{
    if (this != &other) {
        // The new hold is stored before the release, which may throw.
        UnixPlatform::Mutex* old = m_held;
        m_held = other.m_held;
        other.m_held = nullptr;
        UnixPlatform::ReleaseMutex(old);
    }
    return *this;
}

AutoMutexAquisition::~AutoMutexAquisition()
{
    try {
        UnixPlatform::ReleaseMutex(m_held);
    } catch (const UnixPlatform::MutexError&) {
        // A destructor cannot report it; the count was already taken off.
    }
}
