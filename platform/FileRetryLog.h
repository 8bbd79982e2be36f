#pragma once
// FileRetryLog: where the retrying file operations report an operation that succeeded only after earlier
// failures, or that failed for the last time just before its failure propagates. The base reports nothing;
// a derived log may add reporting. Callers pass a plain instance made on the spot or FileRetryLog::Default().

#include <cstdint>

#include "text/UStringRef.h"

class FileLocation;

class FileRetryLog {
public:
    virtual void LogRetrySuccess(const UStringRef<UTF8>& operation, const FileLocation* first,
                                 const FileLocation* second, uint32_t attempts) const;
    virtual void LogRetryFailure(const UStringRef<UTF8>& operation, const FileLocation* first,
                                 const FileLocation* second, uint32_t attempts) const;

    // A shared instance of the base, for callers with nothing to report to.
    static const FileRetryLog& Default();
};
