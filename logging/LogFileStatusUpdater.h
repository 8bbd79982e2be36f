#pragma once

// The relay's log file, opened for appending: lines appended as "{t} - {m}" and status lines as "STATUS:{t} - {m}" (local time
// in the system's time text form, a line feed after each), each written and synchronised at once. When the
// byte count reaches the size limit the file is moved to "{path}_{n}" (n from 0 to the rotation limit - 1)
// and a new file is started. The first rotation of an object fills the first missing copy number, or
// replaces the oldest copy when all exist; later rotations go on cyclically after it.
//
// No failure reaches a caller. Without an open file (no path, or the path cannot be opened) the lines go to
// standard error. A rotation whose removal or move fails reopens the file and is tried again after a
// further tenth of the size limit has been written, so that the log neither stops nor retries on every
// line; when even the reopening fails, each later line tries to open the file again before it falls back
// to standard error.
//
// The public operations take the object's recursive lock and may be called from any thread.

#include <cstdint>

#include "logging/StatusUpdater.h"
#include "platform/AccessLock.h"
#include "platform/FileWriting.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class LogFileStatusUpdater : public StatusUpdater {
public:
    // An empty path opens nothing; a size limit of 0 never rotates; a rotation limit of 0 counts as 10.
    LogFileStatusUpdater(const UStringRef<UTF8>& path, uint32_t sizeLimit, uint32_t rotationLimit);
    ~LogFileStatusUpdater() override;
    LogFileStatusUpdater(const LogFileStatusUpdater&) = delete;
    LogFileStatusUpdater& operator=(const LogFileStatusUpdater&) = delete;

    // Stores the path (empty: none) and reopens (Reset).
    void SetLogFilePath(const UStringRef<UTF8>& path);
    // 0 switches rotation off.
    void SetLogFileSizeLimit(uint32_t bytes);
    // 0 is ignored.
    void SetLogFileRotationLimit(uint32_t count);
    // Closes the open file and opens the path again; clears the abort flag.
    void Reset();

    void LogMessage(const UStringRef<UTF8>& message) override;
    void SetStatus(const UStringRef<UTF8>& status) override;

    void RequestAbort();
    bool AbortRequested() override;

    // Rotates when the byte count has reached the size limit; called after every appended line.
    void Rotate();

    // The byte count of the open file (its length when opened plus the bytes written since).
    uint64_t ByteCount();

private:
    void Append(const UStringRef<UTF8>& prefix, const UStringRef<UTF8>& message);
    void Open();
    void Close();
    uint32_t ChooseCopyNumber();

    bool m_abortRequested = false;
    CopiedUString<UTF8> m_path;
    FileWritingPath m_file;
    AccessLock m_lock;
    uint64_t m_sizeLimit;
    uint64_t m_byteCount = 0;
    uint32_t m_rotationLimit;
    uint64_t m_rotationCounter = 0;
    uint64_t m_rotationRetryAt = 0;  // after a failed rotation: the byte count at which to try again
    bool m_reopenPending = false;    // a rotation could not reopen the file
};
