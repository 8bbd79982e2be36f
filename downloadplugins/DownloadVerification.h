#pragma once

// Whether a download can be served now, and the check of a finished download file against what is expected
// of its target before it goes into the cache. No state of their own: everything lives in the download
// state and the cache the caller passes in (and whose use the caller serialises).

#include <cstdint>

#include "crypto/MappedOpenSSLHashValue.h"
#include "download/DownloadCache.h"
#include "download/DownloadManagerSeams.h"
#include "download/DownloadState.h"
#include "text/ExceptionPL.h"

class DownloadHashFailure : public ExceptionPL {
public:
    using ExceptionPL::ExceptionPL;
};

class DownloadSizeFailure : public ExceptionPL {
public:
    using ExceptionPL::ExceptionPL;
};

// "Requested {alg} {hex} does not match actual {alg} {hex}"
[[noreturn]] void ThrowDownloadHashMismatch(const OpenSSLHashValue& expected, const MappedOpenSSLHashValue& actual);
// "Requested size {expected} does not match actual size {actual}"
[[noreturn]] void ThrowDownloadSizeMismatch(uint64_t expected, uint64_t actual);

// A rejected file is deleted before the failure is thrown.
void VerifyAndMoveToCache(const DownloadRequestTarget& target, const FileLocation& file, DownloadState& state,
                          DownloadCache& cache, const NullOr<OpenSSLHashValue>& knownHash);
bool IsDownloadAvailable(const DownloadRequestTarget& target, const DownloadState& state, const DownloadCache& cache,
                         NullOrRef<bool> noSpace);
bool AllIndexedDownloadsAvailable(ActionID action, const DownloadState& state, const DownloadCache& cache);
bool AllIndexedDownloadsAvailable(ActionID action, const DownloadState& state,
                                  const std::vector<DownloadRequestTarget>& targets, const DownloadCache& cache);

// The functions above as the download manager's seam.
class DownloadVerificationFunctions : public DownloadAvailability {
public:
    bool IsDownloadAvailable(const DownloadRequestTarget& target, const DownloadState& state,
                             const DownloadCache& cache, NullOrRef<bool> noSpace) const override;
    bool AllIndexedDownloadsAvailable(ActionID action, const DownloadState& state,
                                      const DownloadCache& cache) const override;
    void VerifyAndMoveToCache(const DownloadRequestTarget& target, const FileLocation& file, DownloadState& state,
                              DownloadCache& cache, const NullOr<OpenSSLHashValue>& knownHash) const override;
};
