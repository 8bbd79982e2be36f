#pragma once

// Files that an outside indexer found on the relay's disk, by SHA-1 or SHA-256 digest (the hash index file)
// and by source URL (the URL index file), both XML that the indexer writes and the relay only reads, again
// whenever a file's modification time changes. A digest that is missing, or whose file no longer matches,
// asks the indexer for a new index by creating the trigger file, and waits (1, 2, 4 ... seconds up to the
// wait time) until the indexer removes it or the stop event is set.
//
// The index decides which files the relay copies into its downloads, and URL hits are not digested here:
// index files must belong to the relay's user or root and be writable by no one else, the trigger's folder
// likewise, and an entry is used only when it is a regular file (not a link). No lock: used on the thread
// that drives the download manager.

#include <map>

#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadFileIndex.h"
#include "download/HashIndexOptions.h"
#include "formats/URL.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"
#include "text/time/Instant.h"

class HashIndex : public DownloadFileIndex {
public:
    HashIndex(const HashIndexOptions& options, const UnixPlatform::Event& stop);

    NullOr<FileLocation> GetHash(const OpenSSLHashValue& hash) override;
    NullOr<FileLocation> GetURL(const URL& url) override;
    // Whether each index is used is read at every lookup (a settings read, answered from the request's or the
    // thread's settings snapshot).
    void TriggerHashUpdate();
    void UpdateHashMap();
    void UpdateURLMap();
    void ParseHashMap();
    void ParseURLMap();

    const std::map<OpenSSLHashValue, FileLocation>& HashMap() const { return m_hashes; }
    const std::map<URL, FileLocation>& URLMap() const { return m_urls; }

private:
    NullOr<FileLocation> MatchingFile(const OpenSSLHashValue& hash) const;

    const HashIndexOptions& m_options;
    const UnixPlatform::Event& m_stop;
    FileLocation m_hashFile;
    FileLocation m_urlFile;
    std::map<OpenSSLHashValue, FileLocation> m_hashes;
    std::map<URL, FileLocation> m_urls;
    Instant m_hashTime;
    Instant m_urlTime;
};
