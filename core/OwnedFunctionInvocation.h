#pragma once

// OwnedFunctionInvocation<F>: the sole owner of one pending call of a function object; destroying the
// owner makes the call, once. Move-only: a moved-from owner calls nothing. SeizeFunctionInvocation(f)
// makes such an owner.

#include <utility>

template <class F>
class OwnedFunctionInvocation {
public:
    explicit OwnedFunctionInvocation(F function) : m_function(std::move(function)), m_pending(true) {}
    OwnedFunctionInvocation(OwnedFunctionInvocation&& other) noexcept
        : m_function(std::move(other.m_function)), m_pending(other.m_pending)
    {
        other.m_pending = false;
    }
    OwnedFunctionInvocation(const OwnedFunctionInvocation&) = delete;
    OwnedFunctionInvocation& operator=(const OwnedFunctionInvocation&) = delete;
    OwnedFunctionInvocation& operator=(OwnedFunctionInvocation&&) = delete;
    ~OwnedFunctionInvocation()
    {
        if (m_pending) m_function();
    }

private:
    F m_function;
    bool m_pending;
};

template <class F>
OwnedFunctionInvocation<F> SeizeFunctionInvocation(F function)
{
    return OwnedFunctionInvocation<F>(std::move(function));
}
