#pragma once
// The common body of the Auto holders of OpenSSL objects: the sole owner of one pointer (or null), freed by
// the holder's own disposer. Moving hands the object over and leaves the source empty; holders are not
// copied. Functions that only use an object take the raw pointer, which a holder converts to.
//
//     class AutoX509 : public OpenSSLHolder<AutoX509, X509> {
//     public:
//         using OpenSSLHolder::OpenSSLHolder;
//         static void DisposeX509(X509* x) noexcept;
//         static void Dispose(X509* x) noexcept { DisposeX509(x); }
//     };

#include <utility>

template <class Derived, class T>
class OpenSSLHolder {
public:
    OpenSSLHolder() noexcept = default;
    explicit OpenSSLHolder(T* object) noexcept : m_object(object) {}
    OpenSSLHolder(OpenSSLHolder&& other) noexcept : m_object(other.Release()) {}
    OpenSSLHolder& operator=(OpenSSLHolder&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    OpenSSLHolder(const OpenSSLHolder&) = delete;
    OpenSSLHolder& operator=(const OpenSSLHolder&) = delete;
    ~OpenSSLHolder() { Derived::Dispose(m_object); }

    T* Get() const noexcept { return m_object; }
    operator T*() const noexcept { return m_object; } // NOLINT: serves where the library takes the pointer
    T* operator->() const noexcept { return m_object; }
    bool IsEmpty() const noexcept { return m_object == nullptr; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Gives the object up without freeing it.
    T* Release() noexcept { return std::exchange(m_object, nullptr); }
    // Frees the object held and takes the given one.
    void Reset(T* object = nullptr) noexcept
    {
        T* old = std::exchange(m_object, object);
        if (old != object)
            Derived::Dispose(old);
    }
    void swap(Derived& other) noexcept { std::swap(m_object, static_cast<OpenSSLHolder&>(other).m_object); }

private:
    T* m_object = nullptr;
};
