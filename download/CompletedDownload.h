#pragma once

// What a downloader hands back to the download manager: the full target (retrieved size included), the
// result, the error of a failure and the digest of a success when the downloader computed one.

#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadError.h"
#include "download/DownloadRequestTarget.h"

class CompletedDownload {
public:
    enum Result : int32_t { Failed = 0, Succeeded = 1, Interrupted = 2 };

    // Note the order: the hash comes before the error here, after it among the members.
    CompletedDownload(const DownloadRequestTarget& t, Result r, const NullOr<OpenSSLHashValue>& h,
                      const NullOr<DownloadError>& e)
        : target(t), result(r), error(e), hash(h)
    {
    }

    DownloadRequestTarget target;
    Result result;
    NullOr<DownloadError> error;
    NullOr<OpenSSLHashValue> hash;
    // A failure because the parent source could not be reached (refused, timed out, not answered).
    bool noAnswer = false;
};
