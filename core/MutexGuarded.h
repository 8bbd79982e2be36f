#pragma once

// MutexGuarded<T>: a value together with its own re-entrant mutex; the value is reached only through the
// ExclusivePointer that Acquire returns, which holds the mutex until it is destroyed (also when an exception
// passes). A thread that holds it may Acquire again; another thread waits until every hold is released.
//
// The mutex is std::recursive_mutex (a recursive pthread mutex here) rather than platform/'s
// UnixPlatform::Mutex: core/ links nothing above it. Both are re-entrant with a per-thread hold count.

#include <mutex>
#include <utility>

template <class T>
class ExclusivePointer {
public:
    // Locks mutex, waiting as long as needed.
    ExclusivePointer(T& value, std::recursive_mutex& mutex) : m_value(&value), m_held(&mutex) { mutex.lock(); }
    ExclusivePointer(ExclusivePointer&& other) noexcept : m_value(other.m_value), m_held(other.m_held)
    {
        other.m_value = nullptr;
        other.m_held = nullptr;
    }
    ExclusivePointer(const ExclusivePointer&) = delete;
    ExclusivePointer& operator=(const ExclusivePointer&) = delete;
    ExclusivePointer& operator=(ExclusivePointer&&) = delete;
    ~ExclusivePointer()
    {
        if (m_held)
            m_held->unlock();
    }

    T& operator*() const noexcept { return *m_value; }
    T* operator->() const noexcept { return m_value; }
    T* Get() const noexcept { return m_value; }

private:
    T* m_value;
    std::recursive_mutex* m_held;
};

template <class T>
class MutexGuarded {
public:
    template <class... Args>
    explicit MutexGuarded(Args&&... args) : m_value(std::forward<Args>(args)...)
    {
    }
    MutexGuarded(const MutexGuarded&) = delete;
    MutexGuarded& operator=(const MutexGuarded&) = delete;

    ExclusivePointer<T> Acquire() { return ExclusivePointer<T>(m_value, m_mutex); }
    ExclusivePointer<const T> Acquire() const { return ExclusivePointer<const T>(m_value, m_mutex); }

private:
    T m_value;
    mutable std::recursive_mutex m_mutex;
};
