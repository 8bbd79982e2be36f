#pragma once

// Per-thread values over POSIX thread-specific keys. A ThreadLocalPtr<T> owns each thread's T: the value is
// deleted when a platform thread ends (the pointer is registered as a thread-exit disposer), or by the
// pointer's destructor for the thread that destroys it. Instances are process-wide objects built on the
// heap during static initialisation and never destroyed (platform/ThreadExit.h).
//
// Threads not started by the platform layer run no exit routines; their values are deleted by the key's
// own destructor, so no value outlives its thread.

#include <pthread.h>

#include "core/DebuggableException.h"
#include "platform/Callable.h"
#include "platform/ThreadExit.h"

namespace UnixPlatform {

class TooManyThreadLocalKeys : public DebuggableException {};
class InsufficientMemoryToCreateThreadLocalKey : public DebuggableException {};
class InvalidThreadLocalKey : public DebuggableException {};
class UnknownThreadLocalError : public DebuggableException {};

class ThreadLocalKey {
public:
    using Destructor = void (*)(void*);

    // TooManyThreadLocalKeys, InsufficientMemoryToCreateThreadLocalKey or UnknownThreadLocalError on failure.
    explicit ThreadLocalKey(Destructor destructor = nullptr);
    // Deletes the key; the failures are not reported (a destructor cannot throw).
    ~ThreadLocalKey();
    ThreadLocalKey(const ThreadLocalKey&) = delete;
    ThreadLocalKey& operator=(const ThreadLocalKey&) = delete;

    pthread_key_t Key() const { return m_key; }

private:
    pthread_key_t m_key;
};

// InsufficientMemoryToCreateThreadLocalKey, InvalidThreadLocalKey or UnknownThreadLocalError on failure.
void SetThreadLocalValue(const ThreadLocalKey& key, void* value);
// The calling thread's value; null when none was set.
void* GetThreadLocalValue(const ThreadLocalKey& key);

}  // namespace UnixPlatform

struct DisposeByDeleting {
    template <class T>
    static void Dispose(T* value)
    {
        delete value;
    }
};

template <class T, class Disposer = DisposeByDeleting>
class ThreadLocalPtr : public Callable {
public:
    ThreadLocalPtr() : m_key(&DisposeValue) { CallThreadLocalDisposerAtThreadExit(this); }
    ~ThreadLocalPtr() override { (*this)(); }
    ThreadLocalPtr(const ThreadLocalPtr&) = delete;
    ThreadLocalPtr& operator=(const ThreadLocalPtr&) = delete;

    // The calling thread's value, or null.
    T* Get() const { return static_cast<T*>(UnixPlatform::GetThreadLocalValue(m_key)); }
    // Makes value the calling thread's value (owned) and deletes the one it replaces.
    void Reset(T* value = nullptr)
    {
        T* old = Get();
        if (old == value)
            return;
        try {
            UnixPlatform::SetThreadLocalValue(m_key, value);
        } catch (...) {
            Disposer::Dispose(value);
            throw;
        }
        if (old)
            Disposer::Dispose(old);
    }

    // The disposer: deletes the calling thread's value.
    void operator()() override { Reset(nullptr); }

private:
    static void DisposeValue(void* value) { Disposer::Dispose(static_cast<T*>(value)); }

    UnixPlatform::ThreadLocalKey m_key;
};
