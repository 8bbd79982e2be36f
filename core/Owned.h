#pragma once

// Owned<T, D>: the one owner of a value (a handle, a pointer, a descriptor, a location) that the policy D
// releases with its static Dispose(T&) operation. The empty value is T's zero or null value, which is never
// disposed. Ownership moves; the type is move-only.

#include <utility>

template <class T, class D>
class Owned {
public:
    Owned() : m_value() {}
    explicit Owned(T value) : m_value(std::move(value)) {}
    Owned(Owned&& other) noexcept : m_value(other.Take()) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    // Takes the other's value (the other becomes empty), then disposes the value held before.
    Owned& operator=(Owned&& other)
    {
        if (this != &other) {
            T old = std::move(m_value);
            m_value = other.Take();
            DisposeUnlessEmpty(old);
        }
        return *this;
    }

    ~Owned() { DisposeUnlessEmpty(m_value); }

    const T& Get() const { return m_value; }
    bool IsEmpty() const { return m_value == T(); }

private:
    T Take()
    {
        T value = std::move(m_value);
        m_value = T();
        return value;
    }

    static void DisposeUnlessEmpty(T& value)
    {
        if (!(value == T()))
            D::Dispose(value);
    }

    T m_value;
};
