#include "platform/SharedAccessLock.h"

void SharedAccessLock::Lock()
{
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return;
    }
    m_mutex.lock();
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
}

void SharedAccessLock::Unlock()
{
    if (--m_depth != 0) return;
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
}

bool SharedAccessLock::LockShared()
{
    // Only this thread can have stored its own id, so a relaxed read that sees it is exact.
    if (m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
    m_mutex.lock_shared();
    return true;
}

void SharedAccessLock::UnlockShared()
{
    m_mutex.unlock_shared();
}
