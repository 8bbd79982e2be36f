#pragma once

// AutoPtr<T>: the sole owner of a heap object. Ownership moves: the type is move-only, so a transfer is
// always written as std::move (or is a returned temporary), never a copy that silently empties its source.

#include <utility>

template <class T>
class AutoPtr {
public:
    AutoPtr() noexcept : m_object(nullptr) {}
    explicit AutoPtr(T* object) noexcept : m_object(object) {}
    AutoPtr(AutoPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    // From the owner of a derived object.
    template <class U>
    AutoPtr(AutoPtr<U>&& other) noexcept : m_object(other.Release()) {}
    AutoPtr(const AutoPtr&) = delete;
    AutoPtr& operator=(const AutoPtr&) = delete;

    AutoPtr& operator=(AutoPtr&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }

    // Deletes the object through its virtual destructor, where it has one.
    ~AutoPtr() { delete m_object; }

    T* Get() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    T* operator->() const noexcept { return m_object; }
    bool IsNull() const noexcept { return m_object == nullptr; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Gives the object up without deleting it; the holder is empty afterwards.
    T* Release() noexcept
    {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

    // Holds object instead, deleting the one held before (unless it is the same).
    void Reset(T* object = nullptr) noexcept
    {
        if (object == m_object)
            return;
        T* old = m_object;
        m_object = object;
        delete old;
    }

private:
    T* m_object;
};

// A new T made from the arguments, held by its sole owner.
template <class T, class... Args>
AutoPtr<T> Create(Args&&... args)
{
    return AutoPtr<T>(new T(std::forward<Args>(args)...));
}
