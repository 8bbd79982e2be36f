#pragma once

// NullOr<T>: an optional value held in a heap block of its own (a null pointer when there is none).
// NullOrRef<T> and NullOrConstRef<T>: optional references to a T owned elsewhere.

#include <utility>

template <class T>
class NullOr {
public:
    NullOr() noexcept : m_value(nullptr) {}
    NullOr(const T& value) : m_value(new T(value)) {}  // NOLINT: a value converts to a present NullOr
    NullOr(const NullOr& other) : m_value(other.m_value ? new T(*other.m_value) : nullptr) {}
    NullOr(NullOr&& other) noexcept : m_value(other.m_value) { other.m_value = nullptr; }
    ~NullOr() { delete m_value; }

    // The copy is made first, so a failing copy leaves the target as it was; assigning to itself changes
    // nothing.
    NullOr& operator=(const NullOr& other)
    {
        if (this != &other)
            Replace(other.m_value ? new T(*other.m_value) : nullptr);
        return *this;
    }
    NullOr& operator=(NullOr&& other) noexcept
    {
        if (this != &other) {
            delete m_value;
            m_value = other.m_value;
            other.m_value = nullptr;
        }
        return *this;
    }
    NullOr& operator=(const T& value)
    {
        Replace(new T(value));
        return *this;
    }

    // A process-wide empty instance.
    static const NullOr& Null()
    {
        static const NullOr empty;
        return empty;
    }

    bool IsNull() const noexcept { return m_value == nullptr; }
    explicit operator bool() const noexcept { return m_value != nullptr; }
    void Reset() noexcept { Replace(nullptr); }

    // These require a value: test IsNull first.
    T& Value() { return *m_value; }
    const T& Value() const { return *m_value; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return m_value; }
    const T* operator->() const { return m_value; }

private:
    void Replace(T* value) noexcept
    {
        T* old = m_value;
        m_value = value;
        delete old;
    }

    T* m_value;
};

// An optional reference: null, or referring to a T owned elsewhere.
template <class T>
class NullOrRef {
public:
    NullOrRef() noexcept : m_value(nullptr) {}
    NullOrRef(T& value) noexcept : m_value(&value) {}  // NOLINT: a reference converts to a present one
    NullOrRef(NullOr<T>& value) noexcept : m_value(value.IsNull() ? nullptr : &value.Value()) {}  // NOLINT

    bool IsNull() const noexcept { return m_value == nullptr; }
    explicit operator bool() const noexcept { return m_value != nullptr; }
    T& Value() const { return *m_value; }
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }

private:
    T* m_value;
};

template <class T>
class NullOrConstRef {
public:
    NullOrConstRef() noexcept : m_value(nullptr) {}
    NullOrConstRef(const T& value) noexcept : m_value(&value) {}  // NOLINT
    NullOrConstRef(const NullOr<T>& value) noexcept : m_value(value.IsNull() ? nullptr : &value.Value()) {}  // NOLINT
    NullOrConstRef(const NullOrRef<T>& value) noexcept : m_value(value.IsNull() ? nullptr : &value.Value()) {}  // NOLINT

    bool IsNull() const noexcept { return m_value == nullptr; }
    explicit operator bool() const noexcept { return m_value != nullptr; }
    const T& Value() const { return *m_value; }
    const T& operator*() const { return *m_value; }
    const T* operator->() const { return m_value; }

private:
    const T* m_value;
};

// Both empty: equal; exactly one empty: different; otherwise the values' ==.
template <class T>
bool NullOrEqual(NullOrConstRef<T> a, NullOrConstRef<T> b)
{
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull();
    return a.Value() == b.Value();
}
template <class T>
bool NullOrEqual(const NullOr<T>& a, const NullOr<T>& b)
{
    return NullOrEqual(NullOrConstRef<T>(a), NullOrConstRef<T>(b));
}

// Both present: the values' <. A missing value sorts after every value; two missing values are equal.
template <class T>
bool NullOrLessThan(NullOrConstRef<T> a, NullOrConstRef<T> b)
{
    if (a.IsNull())
        return false;
    if (b.IsNull())
        return true;
    return a.Value() < b.Value();
}
template <class T>
bool NullOrLessThan(const NullOr<T>& a, const NullOr<T>& b)
{
    return NullOrLessThan(NullOrConstRef<T>(a), NullOrConstRef<T>(b));
}
