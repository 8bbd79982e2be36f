#include "core/ByteSet.h"

bool ByteSet::ContainsAll(ConstData data) const {
    for (unsigned char b : data) {
        if (!Contains(b)) return false;
    }
    return true;
}

bool ByteSet::ContainsAny(ConstData data) const {
    for (unsigned char b : data) {
        if (Contains(b)) return true;
    }
    return false;
}

void ByteSet::AddAll() {
    for (uint32_t& w : words) w = 0xFFFFFFFFu;
}

void ByteSet::RemoveAll() {
    for (uint32_t& w : words) w = 0;
}

void ByteSet::ChangeAll() {
    for (uint32_t& w : words) w = ~w;
}

ByteSet& ByteSet::operator&=(const ByteSet& other) {
    for (int i = 0; i < 8; ++i) words[i] &= other.words[i];
    return *this;
}

ByteSet& ByteSet::operator|=(const ByteSet& other) {
    for (int i = 0; i < 8; ++i) words[i] |= other.words[i];
    return *this;
}

ByteSet& ByteSet::operator^=(const ByteSet& other) {
    for (int i = 0; i < 8; ++i) words[i] ^= other.words[i];
    return *this;
}

ByteSet& ByteSet::operator-=(const ByteSet& other) {
    for (int i = 0; i < 8; ++i) words[i] &= ~other.words[i];
    return *this;
}

ByteSet& ByteSet::Complement(const ByteSet& u) {
    for (int i = 0; i < 8; ++i) words[i] = u.words[i] & ~words[i];
    return *this;
}

const ByteSet& ByteSet::All() {
    static const ByteSet all(~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u);
    return all;
}

const ByteSet& ByteSet::None() {
    static const ByteSet none;
    return none;
}

ByteSet operator&(const ByteSet& a, const ByteSet& b) { return ByteSet(a) &= b; }
ByteSet operator|(const ByteSet& a, const ByteSet& b) { return ByteSet(a) |= b; }
ByteSet operator^(const ByteSet& a, const ByteSet& b) { return ByteSet(a) ^= b; }
ByteSet operator-(const ByteSet& a, const ByteSet& b) { return ByteSet(a) -= b; }

ByteSet operator~(const ByteSet& a) {
    ByteSet r(a);
    r.ChangeAll();
    return r;
}

bool operator==(const ByteSet& a, const ByteSet& b) {
    for (int i = 0; i < 8; ++i) {
        if (a.words[i] != b.words[i]) return false;
    }
    return true;
}

bool operator<=(const ByteSet& a, const ByteSet& b) {
    for (int i = 0; i < 8; ++i) {
        if (a.words[i] & ~b.words[i]) return false;
    }
    return true;
}
