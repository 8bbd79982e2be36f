#pragma once

// ConstCString: a view of a NUL-terminated C string that it does not own.

#include <cstdint>
#include <cstring>

#include "core/ConstData.h"

class ConstCString {
public:
    const char* text = nullptr;

    constexpr ConstCString() = default;
    explicit constexpr ConstCString(const char* t) : text(t) {}

    unsigned Length() const { return text ? static_cast<unsigned>(std::strlen(text)) : 0u; }
    const char* Chars() const { return text; }
    operator ConstData() const { return ConstData(text, Length()); }
};

// 0 for the same pointer; otherwise the difference of the unsigned bytes at the first mismatch (NUL is 0).
int32_t Compare(ConstCString a, ConstCString b);
// a against b; past the end of b its byte counts as 0; -1 when a ends while bytes of b remain.
int32_t Compare(ConstCString a, ConstData b);
