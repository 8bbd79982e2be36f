/*
 * Wraps an ordered std::set so that its inserts, unions and intersections keep one rule. The value
 * 0, which the name lookup returns for an unrecognised name, is dropped by Insert, so merging or
 * intersecting two such sets needs no check of its own.
 */
#pragma once
// A set of digest-algorithm NIDs, iterated in ascending order; the NID 0 is never a member.

#include <cstdint>
#include <set>

class HashAlgorithmSet {
public:
    using const_iterator = std::set<int32_t>::const_iterator;

    HashAlgorithmSet() = default;
    explicit HashAlgorithmSet(int32_t a) { Insert(a); }
    HashAlgorithmSet(int32_t a, int32_t b) { Insert(a), Insert(b); }
    HashAlgorithmSet(int32_t a, int32_t b, int32_t c) { Insert(a), Insert(b), Insert(c); }

    void Insert(int32_t nid)
    {
        // A failed name lookup can be passed straight in: Insert(0) leaves the set as it was.
        if (nid != 0)
            m_nids.insert(nid);
    }
    bool Contains(int32_t nid) const { return m_nids.count(nid) != 0; }
    void Erase(int32_t nid) { m_nids.erase(nid); }
    bool Empty() const { return m_nids.empty(); }
    std::size_t Size() const { return m_nids.size(); }
    void Clear() { m_nids.clear(); }

    HashAlgorithmSet& operator|=(const HashAlgorithmSet& other)
    {
        m_nids.insert(other.m_nids.begin(), other.m_nids.end());
        return *this;
    }
    HashAlgorithmSet& operator&=(const HashAlgorithmSet& other)
    {
        // Erasing invalidates the iterator at the erased element, so the loop goes on from the one
        // erase returns. {64, 672} &= {672} drops 64 and keeps 672.
        for (auto it = m_nids.begin(); it != m_nids.end();)
            it = other.Contains(*it) ? std::next(it) : m_nids.erase(it);
        return *this;
    }

    const_iterator begin() const { return m_nids.begin(); }
    const_iterator end() const { return m_nids.end(); }
    bool operator==(const HashAlgorithmSet& other) const { return m_nids == other.m_nids; }

private:
    std::set<int32_t> m_nids;
};
