#pragma once
// Running digests of uploads that arrive over many requests, one per key, handed to one request at a time.
// A LockedHashSet feeds its entry's digest without the map's lock and shares ownership of the entry, so an
// entry that expires meanwhile stays valid for its holder; dropping the holder frees the entry for the next
// request, finishing it (ReceiveEnd) takes it out of the map.

#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/OpenSSLHashValue.h"
#include "text/time/TimeMark.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class GUIDNotInHashMap : public DebuggableException {};
class LockedHashSetInUse : public DebuggableException {};
class HashCalculationNotFinished : public DebuggableException {};

struct HashSetInfo {
    explicit HashSetInfo(int32_t nid);

    int32_t nid;
    HashSet hashSet;
    DataReceiver& receiver;
    bool inUse = false;
    TimeMark lastUse;
};

class GUIDToHashSetMap;

class LockedHashSet : public DataReceiver {
public:
    LockedHashSet(GUIDToHashSetMap& map, const std::string& key, std::shared_ptr<HashSetInfo> entry);
    ~LockedHashSet() override;
    LockedHashSet(const LockedHashSet&) = delete;
    LockedHashSet& operator=(const LockedHashSet&) = delete;

    using DataReceiver::Receive;
    // Begins the digest anew.
    void Start() override;
    void Receive(ConstData data) override;
    // Finishes the digest and takes the entry out of the map.
    void ReceiveEnd() override;
    // HashCalculationNotFinished before ReceiveEnd.
    OpenSSLHashValue Hash() const;

private:
    GUIDToHashSetMap& m_map;
    std::string m_key;
    std::shared_ptr<HashSetInfo> m_entry;
    OpenSSLHashValue m_result;
    bool m_finished = false;
};

class GUIDToHashSetMap {
public:
    using Clock = std::function<TimeMark()>;
    // The age after which an entry expires; by default the upload clean-up age without its floor.
    using ExpiryAge = std::function<TimeInterval()>;

    explicit GUIDToHashSetMap(Clock clock = &TimeMark::Now, ExpiryAge expiryAge = nullptr);

    // A new running digest for the key, in use; a free entry of the key is replaced. LockedHashSetInUse when
    // the key's entry is held.
    std::unique_ptr<LockedHashSet> Add(const std::string& key, int32_t nid);
    // GUIDNotInHashMap, LockedHashSetInUse.
    std::unique_ptr<LockedHashSet> Get(const std::string& key);
    void Unlock(const std::string& key);
    // Takes the entry out, expires stale ones and returns its digest.
    OpenSSLHashValue Remove(const std::string& key);
    size_t Size() const;

private:
    friend class LockedHashSet;
    // Frees the key's entry only when it is still the given one; never throws.
    void Release(const std::string& key, const HashSetInfo* entry) noexcept;
    OpenSSLHashValue RemoveEntry(const std::string& key, const HashSetInfo* entry);
    void Expire(const std::lock_guard<std::mutex>& proof);

    mutable std::mutex m_lock;
    std::map<std::string, std::shared_ptr<HashSetInfo>> m_entries;
    Clock m_clock;
    ExpiryAge m_expiryAge;
};
