#pragma once

// ReaderWriterLock: a POSIX read-write lock with default attributes, and the scope guards that hold its
// read or write side. A failing pthread call throws PthreadError with the call's result. A guard may be
// released early (Release, which throws on failure); otherwise its destructor releases the lock, and a
// failure there, which a destructor cannot pass on, is dropped.

#include <pthread.h>

#include <cstdint>

#include "text/ExceptionPL.h"

class PthreadError : public ExceptionPL {
public:
    explicit PthreadError(int32_t code);
    int32_t Code() const { return m_code; }

private:
    int32_t m_code;
};

class ReaderWriterLock {
public:
    ReaderWriterLock();
    ~ReaderWriterLock();
    ReaderWriterLock(const ReaderWriterLock&) = delete;
    ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

    void LockRead();
    void LockWrite();
    void Unlock();

private:
    pthread_rwlock_t m_lock;
};

class ReadLockAquisition {
public:
    explicit ReadLockAquisition(ReaderWriterLock& lock) : m_lock(&lock) { lock.LockRead(); }
    ~ReadLockAquisition();
    ReadLockAquisition(const ReadLockAquisition&) = delete;
    ReadLockAquisition& operator=(const ReadLockAquisition&) = delete;
    void Release();

private:
    ReaderWriterLock* m_lock;
};

class WriteLockAquisition {
public:
    explicit WriteLockAquisition(ReaderWriterLock& lock) : m_lock(&lock) { lock.LockWrite(); }
    ~WriteLockAquisition();
    WriteLockAquisition(const WriteLockAquisition&) = delete;
    WriteLockAquisition& operator=(const WriteLockAquisition&) = delete;
    void Release();

private:
    ReaderWriterLock* m_lock;
};
