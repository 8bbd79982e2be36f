#pragma once

// UnixPlatform::Mutex: a re-entrant mutex with an owning thread and a hold count, used through
// WaitForMutex, TryMutex and ReleaseMutex, and through the thin class Mutex with its scoped holder
// AutoMutexAquisition. The internal pthread mutex is held only for the few instructions of an acquire or a
// release; waiting threads sleep on the condition variable, which is signalled once when the count drops
// to 0.

#include <pthread.h>

#include <cstdint>

#include "core/DebuggableException.h"

namespace UnixPlatform {

// A failing pthread call of a Mutex; carries the pthread result.
class MutexError : public DebuggableException {
public:
    explicit MutexError(int32_t code) : m_code(code) {}
    int32_t Code() const { return m_code; }

private:
    int32_t m_code;
};

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // The three steps of the free functions; each assumes the internal lock is held.
    bool Available() const;
    void Acquire();
    void Release();

private:
    friend Mutex* WaitForMutex(Mutex& mutex);
    friend Mutex* TryMutex(Mutex& mutex);
    friend void ReleaseMutex(Mutex* mutex);

    pthread_mutex_t m_lock;   // guards the two fields below
    pthread_cond_t m_released;  // signalled when m_holds drops to 0
    pthread_t m_owner;        // the last acquirer; meaningful only while m_holds > 0
    uint32_t m_holds;         // acquisitions not yet released; 0 = free
};

// Blocks until the mutex is free or already held by the calling thread, takes one hold and returns the
// mutex's address (for ReleaseMutex or an AutoMutexAquisition).
Mutex* WaitForMutex(Mutex& mutex);
// As WaitForMutex without waiting: null when another thread holds the mutex.
Mutex* TryMutex(Mutex& mutex);
// Takes one hold off, waking one waiter when the count reaches 0; null is ignored. Only the owner may
// release.
void ReleaseMutex(Mutex* mutex);

}  // namespace UnixPlatform

// The thin class over the re-entrant mutex.
class Mutex : public UnixPlatform::Mutex {};

// One held acquisition of a mutex, or none; released when the holder is destroyed (also when an exception
// passes). Move-only: assigning another holder takes its acquisition and then releases the one held before.
class AutoMutexAquisition {
public:
    AutoMutexAquisition() noexcept : m_held(nullptr) {}
    // Takes over an acquisition made by WaitForMutex or TryMutex (null: none).
    explicit AutoMutexAquisition(UnixPlatform::Mutex* acquired) noexcept : m_held(acquired) {}
    // Waits for the mutex and holds it.
    explicit AutoMutexAquisition(UnixPlatform::Mutex& mutex) : m_held(UnixPlatform::WaitForMutex(mutex)) {}
    AutoMutexAquisition(AutoMutexAquisition&& other) noexcept : m_held(other.m_held) { other.m_held = nullptr; }
    AutoMutexAquisition& operator=(AutoMutexAquisition&& other);
    AutoMutexAquisition(const AutoMutexAquisition&) = delete;
    AutoMutexAquisition& operator=(const AutoMutexAquisition&) = delete;
    ~AutoMutexAquisition();

    UnixPlatform::Mutex* Held() const noexcept { return m_held; }

private:
    UnixPlatform::Mutex* m_held;
};
