#pragma once

// ByteSet: a set of the 256 byte values as eight 32-bit words; byte b is bit (b mod 32) of word (b div 32).
// A plain value: copied, assigned and compared by its words. Nothing allocates.

#include <cstdint>

#include "core/ConstData.h"

class ByteSet {
public:
    uint32_t words[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    constexpr ByteSet() = default;
    constexpr ByteSet(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6,
                      uint32_t w7)
        : words{w0, w1, w2, w3, w4, w5, w6, w7} {}

    constexpr bool Contains(unsigned char b) const { return (words[b >> 5] >> (b & 31)) & 1u; }
    constexpr void Add(unsigned char b) { words[b >> 5] |= 1u << (b & 31); }
    constexpr void Remove(unsigned char b) { words[b >> 5] &= ~(1u << (b & 31)); }

    // Every byte a member (true for an empty range) / at least one byte a member (false for an empty range).
    bool ContainsAll(ConstData data) const;
    bool ContainsAny(ConstData data) const;

    void AddAll();
    void RemoveAll();
    void ChangeAll();

    ByteSet& operator&=(const ByteSet& other);
    ByteSet& operator|=(const ByteSet& other);
    ByteSet& operator^=(const ByteSet& other);
    ByteSet& operator-=(const ByteSet& other);
    // Replaces the set by the members of u that were not in it (u minus the set).
    ByteSet& Complement(const ByteSet& u);

    static const ByteSet& All();
    static const ByteSet& None();
};

ByteSet operator&(const ByteSet& a, const ByteSet& b);
ByteSet operator|(const ByteSet& a, const ByteSet& b);
ByteSet operator^(const ByteSet& a, const ByteSet& b);
ByteSet operator-(const ByteSet& a, const ByteSet& b);
ByteSet operator~(const ByteSet& a);
bool operator==(const ByteSet& a, const ByteSet& b);
inline bool operator!=(const ByteSet& a, const ByteSet& b) { return !(a == b); }
// Subset: no member of a is missing from b.
bool operator<=(const ByteSet& a, const ByteSet& b);
