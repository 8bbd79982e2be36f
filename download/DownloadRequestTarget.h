#pragma once

// The chief header of the download subsystem: the values in which it speaks. A DownloadRequestTarget is one
// thing to be downloaded, of exactly one of three kinds, decided by which members are present:
//   URL request        action ID only: the action's download list
//   indexed download   action ID, index and URL (hashes and size optional): one entry of such a list
//   dynamic download   action ID, URL, at least one hash and a size, no index
// Optional members compare null-aware: a set value sorts before a null one.
//
// The rest of the directory, reachable from here:
//   download/DownloadResponse.h           the answer about one target and the key that matches the two
//   download/DownloadError.h              why a download failed
//   download/DownloadStatus.h             a target's stored state
//   download/CompletedDownload.h          what a downloader hands back
//   download/DownloadRequestText.h        the text forms of targets and responses and their bodies
//   download/PostedTargets.h              a posted request's targets in one storage
//   download/DownloadRequestFile.h        the download request file of an action
//   download/DownloadWhitelist.h          the URL whitelist
//   download/UpstreamDownloadRequester.h, download/Downloader.h   the download manager's two workers
//   download/DownloadSettingsProvider.h, download/HashIndexOptions.h   the settings the subsystem reads
//   download/DownloadState.h              the download-state database (DownloadState.db)
//   download/DownloadCache.h              the cache of verified files and its index (DownloadCache.db)
//   download/ServiceDownloadManager.h     the download manager and its work pass
//   download/DownloadManagerSeams.h       what the manager needs of the layers above, set at start-up
//   download/DownloadRequestPlugIn.h      "cgi-bin/DownloadRequest"
//   download/DownloadClock.h              the clock every age and timestamp of the subsystem is read from
// The throttle of one transfer (HTTPThrottleSettings, PutThrottleHeaders) lives with the server core in
// http/server/HTTPThrottleSettings.h: the server and the upstream client, both below this directory, use it.

#include <cstdint>
#include <vector>

#include "core/DebuggableException.h"
#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "formats/URL.h"

// The number of an action, written and read in decimal.
using ActionID = uint32_t;

// Members that form no kind of target (and every unreadable target line).
class NotADownloadRequestTarget : public DebuggableException {};

class DownloadRequestTarget {
public:
    // Throws NotADownloadRequestTarget unless the members form exactly one kind.
    // The members are taken by value: a reader moves what it has read in.
    DownloadRequestTarget(NullOr<ActionID> action, NullOr<uint32_t> index, std::vector<OpenSSLHashValue> hashes,
                          NullOr<uint64_t> size, NullOr<URL> url);

    static DownloadRequestTarget URLRequest(ActionID action);
    // The hash list holds the one hash when given.
    static DownloadRequestTarget Indexed(ActionID action, uint32_t index, const URL& url,
                                         const NullOr<OpenSSLHashValue>& hash, const NullOr<uint64_t>& size);
    static DownloadRequestTarget Dynamic(ActionID action, const std::vector<OpenSSLHashValue>& hashes, uint64_t size,
                                         const URL& url);
    static DownloadRequestTarget Dynamic(ActionID action, const OpenSSLHashValue& hash, uint64_t size,
                                         const URL& url);

    bool IsURLRequest() const;
    bool IsIndexed() const;
    bool IsDynamic() const;

    const NullOr<ActionID>& GetActionID() const { return m_action; }
    const NullOr<uint32_t>& GetIndex() const { return m_index; }
    const std::vector<OpenSSLHashValue>& GetHashes() const { return m_hashes; }
    const NullOr<uint64_t>& GetSize() const { return m_size; }
    const NullOr<URL>& GetURL() const { return m_url; }

    // A length learned from the source while downloading a target that states none; never compared or
    // written, null after every construction.
    const NullOr<uint64_t>& GetRetrievedSize() const { return m_retrievedSize; }
    void SetRetrievedSize(const NullOr<uint64_t>& size) { m_retrievedSize = size; }

private:
    NullOr<ActionID> m_action;
    NullOr<uint32_t> m_index;
    std::vector<OpenSSLHashValue> m_hashes;
    NullOr<uint64_t> m_size;
    NullOr<URL> m_url;
    NullOr<uint64_t> m_retrievedSize;
};

// Action ID, hash list, size, index and URL; the retrieved size takes no part.
bool operator==(const DownloadRequestTarget& a, const DownloadRequestTarget& b);
inline bool operator!=(const DownloadRequestTarget& a, const DownloadRequestTarget& b) { return !(a == b); }
// The first differing member in the order action ID, hash list (lexicographic by digest bytes), size, index,
// URL decides.
bool operator<(const DownloadRequestTarget& a, const DownloadRequestTarget& b);

// The first entry of the hash list, or null.
NullOr<OpenSSLHashValue> FirstHash(const DownloadRequestTarget& target);
