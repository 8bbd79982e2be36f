#pragma once

// NullOr<T>: an optional value. A small plain value (trivially copyable, at most 80 bytes: numbers, instants,
// digests, addresses) is held in place beside a presence flag, so that making, copying and dropping one
// allocates nothing; any other is held in a heap block of its own (a null pointer when there is none), which
// keeps an absent one at the size of a pointer. Either way a moved-from NullOr is null.
//
// Where the value lives, for whoever keeps a pointer or reference to it (Value(), operator->, a NullOrRef):
// - in place, it is part of the NullOr: it moves when the NullOr moves, so a reference into a NullOr held in
//   a std::vector (or any container that moves its elements) dangles once the container grows or shifts them;
// - on the heap, a move hands the block over and the value keeps its address, but assigning a value or another
//   NullOr puts the new value in a new block, and Reset frees it.
// Which of the two holds depends on T's size and triviality, which can change with T: keep the NullOr itself
// where it does not move (or copy the value out), whatever T is.
//
// NullOrRef<T> and NullOrConstRef<T>: optional references to a T owned elsewhere.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace NullOrDetail {

template <class T>
constexpr bool HeldInPlace()
{
    return std::is_trivially_copyable<T>::value && sizeof(T) <= 80;
}

template <class T, bool InPlace = HeldInPlace<T>()>
class Store;

// The value in place: copies are the bytes' (they cannot fail).
template <class T>
class Store<T, true> {
public:
    Store() noexcept : m_none(), m_present(false) {}
    explicit Store(const T& value) noexcept : m_value(value), m_present(true) {}
    Store(const Store&) = default;
    Store(Store&& other) noexcept : Store(static_cast<const Store&>(other)) { other.m_present = false; }
    Store& operator=(const Store&) = default;
    Store& operator=(Store&& other) noexcept
    {
        if (this != &other) {
            *this = static_cast<const Store&>(other);
            other.m_present = false;
        }
        return *this;
    }

    void Set(const T& value) noexcept
    {
        ::new (static_cast<void*>(&m_value)) T(value);
        m_present = true;
    }
    void Reset() noexcept { m_present = false; }
    T* Get() noexcept { return m_present ? &m_value : nullptr; }
    const T* Get() const noexcept { return m_present ? &m_value : nullptr; }

private:
    union {
        char m_none;
        T m_value;
    };
    bool m_present;
};

// The value in a heap block of its own. A copy is made before the value held is dropped, so a failing copy
// leaves the target as it was; assigning to itself changes nothing.
template <class T>
class Store<T, false> {
public:
    Store() noexcept : m_value(nullptr) {}
    explicit Store(const T& value) : m_value(new T(value)) {}
    Store(const Store& other) : m_value(other.m_value ? new T(*other.m_value) : nullptr) {}
    Store(Store&& other) noexcept : m_value(other.m_value) { other.m_value = nullptr; }
    ~Store() { delete m_value; }
    Store& operator=(const Store& other)
    {
        if (this != &other)
            Replace(other.m_value ? new T(*other.m_value) : nullptr);
        return *this;
    }
    Store& operator=(Store&& other) noexcept
    {
        if (this != &other) {
            delete m_value;
            m_value = other.m_value;
            other.m_value = nullptr;
        }
        return *this;
    }

    void Set(const T& value) { Replace(new T(value)); }
    void Reset() noexcept { Replace(nullptr); }
    T* Get() noexcept { return m_value; }
    const T* Get() const noexcept { return m_value; }

private:
    void Replace(T* value) noexcept
    {
        T* old = m_value;
        m_value = value;
        delete old;
    }

    T* m_value;
};

}  // namespace NullOrDetail

template <class T>
class NullOr {
public:
    NullOr() noexcept = default;
    NullOr(const T& value) : m_store(value) {}  // NOLINT: a value converts to a present NullOr
    NullOr(const NullOr&) = default;
    NullOr(NullOr&&) noexcept = default;
    ~NullOr() = default;

    NullOr& operator=(const NullOr&) = default;
    NullOr& operator=(NullOr&&) noexcept = default;
    NullOr& operator=(const T& value)
    {
        m_store.Set(value);
        return *this;
    }

    // A process-wide empty instance.
    static const NullOr& Null()
    {
        static const NullOr empty;
        return empty;
    }

    bool IsNull() const noexcept { return m_store.Get() == nullptr; }
    explicit operator bool() const noexcept { return m_store.Get() != nullptr; }
    void Reset() noexcept { m_store.Reset(); }

    // These require a value: test IsNull first.
    T& Value() { return *m_store.Get(); }
    const T& Value() const { return *m_store.Get(); }
    T& operator*() { return *m_store.Get(); }
    const T& operator*() const { return *m_store.Get(); }
    T* operator->() { return m_store.Get(); }
    const T* operator->() const { return m_store.Get(); }

private:
    NullOrDetail::Store<T> m_store;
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
