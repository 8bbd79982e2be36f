#include "platform/ReaderWriterLock.h"

#include <cstring>
#include <string>

namespace {

std::string ErrorText(int32_t code)
{
    char buffer[256];
    return std::string("pthread error ") + std::to_string(code) + ": " + strerror_r(code, buffer, sizeof buffer);
}

void Check(int code)
{
    if (code != 0) throw PthreadError(code);
}

}  // namespace

PthreadError::PthreadError(int32_t code) : ExceptionPL(ErrorText(code)), m_code(code) {}

ReaderWriterLock::ReaderWriterLock() { Check(pthread_rwlock_init(&m_lock, nullptr)); }
ReaderWriterLock::~ReaderWriterLock() { pthread_rwlock_destroy(&m_lock); }
void ReaderWriterLock::LockRead() { Check(pthread_rwlock_rdlock(&m_lock)); }
void ReaderWriterLock::LockWrite() { Check(pthread_rwlock_wrlock(&m_lock)); }
void ReaderWriterLock::Unlock() { Check(pthread_rwlock_unlock(&m_lock)); }

void ReadLockAquisition::Release()
{
    ReaderWriterLock* lock = m_lock;
    m_lock = nullptr;
    if (lock) lock->Unlock();
}

ReadLockAquisition::~ReadLockAquisition()
{
    try {
        Release();
    } catch (...) {
    }
}

void WriteLockAquisition::Release()
{
    ReaderWriterLock* lock = m_lock;
    m_lock = nullptr;
    if (lock) lock->Unlock();
}

WriteLockAquisition::~WriteLockAquisition()
{
    try {
        Release();
    } catch (...) {
    }
}
