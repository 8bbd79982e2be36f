#pragma once

// The answer about one requested target, and the key (hash, action ID, index) under which a target and an
// answer about it meet. The hash is the target's first hash, whatever its algorithm.

#include <cstdint>

#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadRequestTarget.h"

class DownloadResponse {
public:
    enum Status : int32_t { Available = 0, InProcess = 1, ActiveDownloadsNoSpace = 2 };

    DownloadResponse(const DownloadRequestTarget& target, Status status);
    DownloadResponse(const NullOr<ActionID>& action, const NullOr<uint32_t>& index,
                     const NullOr<OpenSSLHashValue>& hash, Status status);

    NullOr<OpenSSLHashValue> hash;
    NullOr<ActionID> actionID;
    NullOr<uint32_t> index;
    Status status;
};

// Members in the order hash, action ID, index, status (the status as a signed number).
bool operator==(const DownloadResponse& a, const DownloadResponse& b);
inline bool operator!=(const DownloadResponse& a, const DownloadResponse& b) { return !(a == b); }
bool operator<(const DownloadResponse& a, const DownloadResponse& b);

class DownloadResponseKeys {
public:
    explicit DownloadResponseKeys(const DownloadRequestTarget& target);
    explicit DownloadResponseKeys(const DownloadResponse& response);

    NullOr<OpenSSLHashValue> hash;
    NullOr<ActionID> actionID;
    NullOr<uint32_t> index;
};

bool operator==(const DownloadResponseKeys& a, const DownloadResponseKeys& b);
inline bool operator!=(const DownloadResponseKeys& a, const DownloadResponseKeys& b) { return !(a == b); }
bool operator<(const DownloadResponseKeys& a, const DownloadResponseKeys& b);
