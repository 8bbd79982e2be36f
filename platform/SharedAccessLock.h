#pragma once

// SharedAccessLock: the lock of a long-lived object that many threads read and few change. Readers share it;
// a writer holds it alone and may take it again on its own thread, and a reader on that thread passes
// through. A reader never upgrades: it lets go, then locks alone.

#include <atomic>
#include <shared_mutex>
#include <thread>

class SharedAccessLock {
public:
    SharedAccessLock() = default;
    SharedAccessLock(const SharedAccessLock&) = delete;
    SharedAccessLock& operator=(const SharedAccessLock&) = delete;

    void Lock();
    void Unlock();
    // False when the calling thread already holds the lock alone (nothing was taken).
    bool LockShared();
    void UnlockShared();

private:
    std::shared_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    unsigned m_depth = 0;  // touched by the owner only
};

class ExclusiveAccessLocker {
public:
    explicit ExclusiveAccessLocker(SharedAccessLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~ExclusiveAccessLocker() { m_lock.Unlock(); }
    ExclusiveAccessLocker(const ExclusiveAccessLocker&) = delete;
    ExclusiveAccessLocker& operator=(const ExclusiveAccessLocker&) = delete;

private:
    SharedAccessLock& m_lock;
};

class SharedAccessLocker {
public:
    explicit SharedAccessLocker(SharedAccessLock& lock) : m_lock(lock), m_taken(lock.LockShared()) {}
    ~SharedAccessLocker()
    {
        if (m_taken) m_lock.UnlockShared();
    }
    SharedAccessLocker(const SharedAccessLocker&) = delete;
    SharedAccessLocker& operator=(const SharedAccessLocker&) = delete;

private:
    SharedAccessLock& m_lock;
    bool m_taken;
};
