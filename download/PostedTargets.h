#pragma once

// The targets of one posted download request in one storage: each target's hashes are a run of one list of
// them all and its URL a run of one text of them all, so that a hundred targets cost a few allocations, not
// several each. A DownloadRequestTarget is made of one (Target) only where one is kept or handed on.
// ReadDownloadRequest (download/DownloadRequestText.h) fills one from a request body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadRequestTarget.h"
#include "text/UStringRef.h"

class PostedTargets {
public:
    // The letter is the kind's in a known row's key (download/KnownDownloadRows.h).
    enum Kind : char { URLRequest = 'u', Indexed = 'i', Dynamic = 'd' };

    // The kind the present members form, as DownloadRequestTarget decides it; false when they form none.
    static bool KindOf(bool action, bool index, bool hashes, bool size, bool url, Kind& kind);

    std::size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    void Clear();

    Kind KindAt(std::size_t i) const { return m_entries[i].kind; }
    bool IsDynamic(std::size_t i) const { return m_entries[i].kind == Dynamic; }
    // Every kind has an action.
    ActionID Action(std::size_t i) const { return m_entries[i].action; }
    const NullOr<uint32_t>& Index(std::size_t i) const { return m_entries[i].index; }
    const NullOr<uint64_t>& SizeOf(std::size_t i) const { return m_entries[i].size; }
    const OpenSSLHashValue* HashesBegin(std::size_t i) const { return m_hashes.data() + m_entries[i].firstHash; }
    const OpenSSLHashValue* HashesEnd(std::size_t i) const { return HashesBegin(i) + m_entries[i].hashCount; }
    std::size_t HashCount(std::size_t i) const { return m_entries[i].hashCount; }
    // Every target's hashes, in order.
    const std::vector<OpenSSLHashValue>& AllHashes() const { return m_hashes; }
    bool HasURL(std::size_t i) const { return m_entries[i].hasURL; }
    // Empty when the target has none.
    UStringRef<UTF8> URLText(std::size_t i) const;

    DownloadRequestTarget Target(std::size_t i) const;
    std::vector<DownloadRequestTarget> Targets() const;

    void Add(const DownloadRequestTarget& target);
    // Room for that many targets (of one hash each) in all, growing by doubling at least.
    void Reserve(std::size_t targets);

    // For a reader: the hashes and the URL text of the next target are appended to these first, then Finish
    // takes everything appended since the last target as its own and checks the members form a kind (else
    // NotADownloadRequestTarget).
    std::vector<OpenSSLHashValue>& HashStore() { return m_hashes; }
    std::string& URLStore() { return m_urls; }
    void Finish(const NullOr<ActionID>& action, const NullOr<uint32_t>& index, const NullOr<uint64_t>& size,
                bool hasURL);

private:
    struct Entry {
        Kind kind;
        bool hasURL;
        ActionID action;
        NullOr<uint32_t> index;
        NullOr<uint64_t> size;
        uint32_t firstHash;
        uint32_t hashCount;
        std::size_t urlAt;
        std::size_t urlLength;
    };

    std::vector<Entry> m_entries;
    std::vector<OpenSSLHashValue> m_hashes;
    std::string m_urls;
    // Where the unfinished target's hashes and URL begin.
    std::size_t m_hashMark = 0;
    std::size_t m_urlMark = 0;
};
