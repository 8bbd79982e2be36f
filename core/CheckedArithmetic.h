#pragma once

// Predicates that tell, before an addition, subtraction or multiplication, whether its exact result fits the
// result type. The operands of one call have the same width (8, 16, 32 or 64 bits); which operand is signed
// is checked at compile time. The checks use the compiler's exact overflow builtins: a few instructions, no
// division loop, no allocation. Seek64 is the 64-bit file-position call.

#include <cstdint>
#include <limits>
#include <type_traits>

namespace checked_arithmetic_detail {

template <class A, class B>
constexpr void RequireSameWidth() {
    static_assert(std::is_integral_v<A> && std::is_integral_v<B> && !std::is_same_v<A, bool> &&
                      !std::is_same_v<B, bool>,
                  "integer operands only");
    static_assert(sizeof(A) == sizeof(B), "both operands must have the same width");
}

template <class T>
using Signed = std::make_signed_t<T>;
template <class T>
using Unsigned = std::make_unsigned_t<T>;

}  // namespace checked_arithmetic_detail

// Both unsigned or both signed; the result has the operands' type.
template <class A, class B>
constexpr bool CanAdd(A a, B b) {
    checked_arithmetic_detail::RequireSameWidth<A, B>();
    static_assert(std::is_signed_v<A> == std::is_signed_v<B>, "CanAdd: operands of the same signedness");
    A r{};
    return !__builtin_add_overflow(a, b, &r);
}

// a signed, b unsigned; the result is the signed type.
template <class A, class B>
constexpr bool CanAddSigned(A a, B b) {
    checked_arithmetic_detail::RequireSameWidth<A, B>();
    static_assert(std::is_signed_v<A> && std::is_unsigned_v<B>, "CanAddSigned: a signed, b unsigned");
    A r{};
    return !__builtin_add_overflow(a, b, &r);
}

// a signed, b unsigned; the result is the unsigned type.
template <class A, class B>
constexpr bool CanAddUnsigned(A a, B b) {
    checked_arithmetic_detail::RequireSameWidth<A, B>();
    static_assert(std::is_signed_v<A> && std::is_unsigned_v<B>, "CanAddUnsigned: a signed, b unsigned");
    B r{};
    return !__builtin_add_overflow(a, b, &r);
}

// True when a + 1 does not fit (a is its type's maximum).
template <class A>
constexpr bool CanOverflowWithAdd(A a) {
    static_assert(std::is_integral_v<A> && !std::is_same_v<A, bool>, "integer operands only");
    return a == std::numeric_limits<A>::max();
}

// Both unsigned or both signed; the result has the operands' type (for unsigned: a >= b).
template <class A, class B>
constexpr bool CanSubtract(A a, B b) {
    checked_arithmetic_detail::RequireSameWidth<A, B>();
    static_assert(std::is_signed_v<A> == std::is_signed_v<B>, "CanSubtract: operands of the same signedness");
    A r{};
    return !__builtin_sub_overflow(a, b, &r);
}

// a signed and b unsigned, a unsigned and b signed, or both unsigned; the result is the signed type.
template <class A, class B>
constexpr bool CanSubtractSigned(A a, B b) {
    checked_arithmetic_detail::RequireSameWidth<A, B>();
    static_assert(!(std::is_signed_v<A> && std::is_signed_v<B>), "CanSubtractSigned: use CanSubtract");
    checked_arithmetic_detail::Signed<A> r{};
    return !__builtin_sub_overflow(a, b, &r);
}

// a signed and b unsigned, or a unsigned and b signed; the result is the unsigned type.
template <class A, class B>
constexpr bool CanSubtractUnsigned(A a, B b) {
    checked_arithmetic_detail::RequireSameWidth<A, B>();
    static_assert(std::is_signed_v<A> != std::is_signed_v<B>, "CanSubtractUnsigned: mixed signedness only");
    checked_arithmetic_detail::Unsigned<A> r{};
    return !__builtin_sub_overflow(a, b, &r);
}

// Both unsigned or both signed; the result has the operands' type.
template <class A, class B>
constexpr bool CanMultiply(A a, B b) {
    checked_arithmetic_detail::RequireSameWidth<A, B>();
    static_assert(std::is_signed_v<A> == std::is_signed_v<B>, "CanMultiply: operands of the same signedness");
    A r{};
    return !__builtin_mul_overflow(a, b, &r);
}

// Repositions an open descriptor with a 64-bit offset; the new offset, or -1 with errno set. Never throws.
int64_t Seek64(int descriptor, int64_t offset, int whence);
