#pragma once

// AccessLock: the recursive pthread mutex of a long-lived object (the settings store, the log writer, the
// mastheads, sockets, ...); the thread that holds it may lock it again and must unlock it as often.
// Its pthread results are ignored. AccessLocker holds it for a scope.

#include <pthread.h>

class AccessLock {
public:
    AccessLock();
    ~AccessLock();
    AccessLock(const AccessLock&) = delete;
    AccessLock& operator=(const AccessLock&) = delete;

    void Lock();
    void Unlock();

private:
    pthread_mutex_t m_mutex;
};

class AccessLocker {
public:
    explicit AccessLocker(AccessLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~AccessLocker() { m_lock.Unlock(); }
    AccessLocker(const AccessLocker&) = delete;
    AccessLocker& operator=(const AccessLocker&) = delete;

private:
    AccessLock& m_lock;
};
