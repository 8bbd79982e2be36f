/*
 * Keeps one running digest per key and lends it to one holder at a time. Add or Get marks the
 * entry in use, the holder feeds the digest, and its destructor or ReceiveEnd gives the entry back
 * or removes it. m_lock guards the map and the entries' flags and times, not the digest itself,
 * which inUse reserves for its holder.
 */
#include "results/GUIDToHashSetMap.h"

#include "crypto/HashAlgorithmSet.h"
#include "results/PostFileCleanup.h"

#include <vector>

// hashSet must be declared before receiver, because receiver is bound by calling it and members
// are initialised in declaration order.
HashSetInfo::HashSetInfo(int32_t algorithm) : nid(algorithm), receiver(hashSet(HashAlgorithmSet(algorithm))) {}

LockedHashSet::LockedHashSet(GUIDToHashSetMap& map, const std::string& key, std::shared_ptr<HashSetInfo> entry)
    : m_map(map), m_key(key), m_entry(std::move(entry))
{
}

LockedHashSet::~LockedHashSet()
{
    if (!m_finished)
        m_map.Release(m_key, m_entry.get());
}

void LockedHashSet::Start() { m_entry->receiver.Start(); }

void LockedHashSet::Receive(ConstData data) { m_entry->receiver.Receive(data); }

void LockedHashSet::ReceiveEnd()
{
    m_entry->receiver.ReceiveEnd();
    // Passing the holder's own entry keeps a replacement under the same key in place. m_finished
    // is set last, so if this throws the destructor still releases the entry.
    m_result = m_map.RemoveEntry(m_key, m_entry.get());
    m_finished = true;
}

OpenSSLHashValue LockedHashSet::Hash() const
{
    if (!m_finished)
        throw HashCalculationNotFinished();
    return m_result;
}

GUIDToHashSetMap::GUIDToHashSetMap(Clock clock, ExpiryAge expiryAge)
    : m_clock(std::move(clock)), m_expiryAge(expiryAge ? std::move(expiryAge) : &GetFailedUploadCleanupInterval)
{
}

std::unique_ptr<LockedHashSet> GUIDToHashSetMap::Add(const std::string& key, int32_t nid)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        if (found->second->inUse)
            throw LockedHashSetInUse();
        m_entries.erase(found);
    }
    auto entry = std::make_shared<HashSetInfo>(nid);
    entry->inUse = true;
    entry->lastUse = m_clock();
    m_entries[key] = entry;
    return std::make_unique<LockedHashSet>(*this, key, entry);
}

std::unique_ptr<LockedHashSet> GUIDToHashSetMap::Get(const std::string& key)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        throw GUIDNotInHashMap();
    if (found->second->inUse)
        throw LockedHashSetInUse();
    found->second->inUse = true;
    found->second->lastUse = m_clock();
    return std::make_unique<LockedHashSet>(*this, key, found->second);
}

void GUIDToHashSetMap::Unlock(const std::string& key)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        throw GUIDNotInHashMap();
    found->second->inUse = false;
}

void GUIDToHashSetMap::Release(const std::string& key, const HashSetInfo* entry) noexcept
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_entries.find(key);
    // The key may by now belong to a newer entry, whose holder must not lose its reservation.
    if (found != m_entries.end() && found->second.get() == entry)
        found->second->inUse = false;
}

OpenSSLHashValue GUIDToHashSetMap::Remove(const std::string& key) { return RemoveEntry(key, nullptr); }

OpenSSLHashValue GUIDToHashSetMap::RemoveEntry(const std::string& key, const HashSetInfo* held)
{
    std::shared_ptr<HashSetInfo> entry;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_entries.find(key);
        // A holder whose entry expired or was replaced still has its own digest to read.
        if (found != m_entries.end() && (held == nullptr || found->second.get() == held)) {
            entry = found->second;
            m_entries.erase(found);
        } else if (held == nullptr) {
            throw GUIDNotInHashMap();
        }
        // Runs after the wanted entry is out, so an overdue digest can still be returned by the
        // very call that expires the others.
        Expire(hold);
    }
    if (!entry) {
        if (held == nullptr)
            throw GUIDNotInHashMap();
        const OpenSSLHashReceiver* digest = held->hashSet.Get(held->nid);
        return digest ? digest->Value() : OpenSSLHashValue();
    }
    const OpenSSLHashReceiver* digest = entry->hashSet.Get(entry->nid);
    return digest ? digest->Value() : OpenSSLHashValue();
}

// The unused argument shows that the caller holds m_lock, which must not be locked again here.
void GUIDToHashSetMap::Expire(const std::lock_guard<std::mutex>&)
{
    const TimeMark now = m_clock();
    const TimeInterval age = m_expiryAge();
    std::vector<std::string> stale;
    // The comparison is strict: at an age of 72 hours, an entry last used at hour 10 stays at hour
    // 82 and goes after it. Keys are collected first, since erasing inside the loop would
    // invalidate its iterator.
    for (const auto& entry : m_entries)
        if (entry.second->lastUse + age < now)
            stale.push_back(entry.first);
    for (const std::string& key : stale)
        m_entries.erase(key);
}

size_t GUIDToHashSetMap::Size() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_entries.size();
}
