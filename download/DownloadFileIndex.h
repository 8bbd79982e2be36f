#pragma once

// Files already on disk that a download can be taken from, found by digest or by source URL; the hash index
// of the layer above implements it and the relay hands it to the downloader at start-up. A lookup may throw
// a file error.

#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "formats/URL.h"
#include "platform/FileLocation.h"

class DownloadFileIndex {
public:
    virtual ~DownloadFileIndex() = default;
    // A file whose content has the digest.
    virtual NullOr<FileLocation> GetHash(const OpenSSLHashValue& hash) = 0;
    // The file recorded for the URL.
    virtual NullOr<FileLocation> GetURL(const URL& url) = 0;
    // A work pass begins: settings the lookups read are read again, once for all of the pass's targets.
    virtual void NewPass() {}
};
