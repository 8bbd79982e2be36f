/*
 * Turns a run-time code into an exception type through a table of throwing functions: code 10
 * takes entry 8, which is Throw<10>.
 */
#include "crypto/X509VerifyError.h"

#include <array>
#include <cstddef>
#include <utility>

namespace {

using Thrower = void (*)();

template <int N>
[[noreturn]] void Throw()
{
    throw X509VerifyError<N>();
}

template <int... Offsets>
constexpr auto MakeThrowers(std::integer_sequence<int, Offsets...>)
{
    return std::array<Thrower, sizeof...(Offsets)>{&Throw<Offsets + 2>...};
}

} // namespace

void ThrowX509VerifyError(int code)
{
    static constexpr auto throwers = MakeThrowers(std::make_integer_sequence<int, 31>()); // codes 2..32
    // The table's entries 0 to 30 stand for codes 2 to 32.
    if (code >= 2 && code <= 32)
        throwers[static_cast<std::size_t>(code - 2)]();
    if (code == 50)
        Throw<50>();
    throw X509VerifyGenericError(code);
}
