#pragma once
// An ordered list of digest-algorithm names, position 0 the most preferred; every member is a name that
// LookupHashAlgorithmNID accepts, in the spelling it was given. Preferences between algorithms always
// follow positions in such a list, never a built-in ranking.

#include "text/CopiedUString.h"
#include "text/UStringRef.h"

#include <vector>

class HashAlgorithms {
public:
    using const_iterator = std::vector<CopiedUString<UTF8>>::const_iterator;

    HashAlgorithms() = default;

    // Appends a copy of the name; an unknown name throws InvalidHashAlgorithmName and changes nothing.
    void push_back(const UStringRef<UTF8>& name);
    // The names joined by ",".
    CopiedUString<UTF8> ToString() const;

    std::size_t size() const { return m_names.size(); }
    bool empty() const { return m_names.empty(); }
    void clear() { m_names.clear(); }
    const CopiedUString<UTF8>& operator[](std::size_t i) const { return m_names[i]; }
    // Checked position: one past the end or beyond throws std::out_of_range.
    const CopiedUString<UTF8>& at(std::size_t i) const { return m_names.at(i); }
    const_iterator begin() const { return m_names.begin(); }
    const_iterator end() const { return m_names.end(); }

private:
    std::vector<CopiedUString<UTF8>> m_names;
};

// Same length and, position by position, names of the same algorithm ("SHA256" equals "sha-256").
bool operator==(const HashAlgorithms& a, const HashAlgorithms& b);
inline bool operator!=(const HashAlgorithms& a, const HashAlgorithms& b)
{
    return !(a == b);
}
