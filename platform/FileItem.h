#pragma once
// What the file system said about one location at one moment. UnixFileInfo holds the two stat records
// (the entry itself and, for a symbolic link, its target) and a state:
//   0 an entry that is not a link        1 a link whose target exists
//   2 a dangling link (target all zero)  3 nothing could be read there (never read counts as 3)
// FileItem pairs that with the location. It never refreshes itself, except that SetModificationTime also
// updates its own record.
//
// Checksum() is the CRC-32/BZIP2 of the file's content. The CRC receiver lives with the digests in crypto/,
// above this layer: it is installed with SetFileChecksumReceiverMaker when the relay starts.

#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "core/DataReceiver.h"
#include "platform/FileLocation.h"
#include "platform/FileRetryLog.h"
#include "text/time/Instant.h"

namespace UnixPlatform {

class UnixFileInfo {
public:
    UnixFileInfo();

    // lstat, then stat for a link; returns the error number of the failed call, or 0. Never throws.
    int32_t Set(const ::FileLocation& location);

    Instant ModificationTime() const;
    Instant AccessTime() const;
    // The record only; the disk is not touched. Whole seconds, truncated toward zero.
    void SetModificationTime(Instant instant);

    int32_t state;
    struct stat64 target;
    struct stat64 own;
};

// False when either side has state 3; otherwise whether all fields are equal byte for byte.
bool operator==(const UnixFileInfo& a, const UnixFileInfo& b);
inline bool operator!=(const UnixFileInfo& a, const UnixFileInfo& b) { return !(a == b); }

inline int64_t InstantToFileTime(Instant instant) { return instant.Microseconds(); }
inline Instant FileTimeToInstant(int64_t fileTime) { return Instant(fileTime); }

class FileItem {
public:
    FileItem() = default;

    // FileItemError (code 0) when nothing was read (state 3); false for a dangling link.
    bool IsFile() const;
    bool IsDirectory() const;
    bool IsLink() const { return info.state == 1 || info.state == 2; }
    Instant ModificationTime() const;
    // Sets the time on disk (utimes, keeping the access time) and in the record.
    void SetModificationTime(Instant instant);
    Instant RoundToFileSystem(Instant instant) const { return FileTimeToInstant(InstantToFileTime(instant)); }
    int64_t GetTimeBias() const { return 0; }

    bool MustReportError(bool ignoreDangling) const { return !(info.state == 2 && ignoreDangling); }
    void HandleGetError(int32_t errorNumber, bool ignoreDangling) const;
    bool HandleTryToGetError(bool ignoreDangling) const { return !MustReportError(ignoreDangling); }

    const UnixFileInfo& Info() const { return info; }
    const ::FileLocation& Location() const { return location; }

    UnixFileInfo info;
    ::FileLocation location;
};

}  // namespace UnixPlatform

class FileItem : public UnixPlatform::FileItem {
public:
    FileItem() = default;
    // Reads the information; a missing path or a dangling link throws FileNotFoundError, other failures
    // their mapped class.
    explicit FileItem(const FileLocation& location);
    FileItem(const UnixPlatform::FileItem& other) : UnixPlatform::FileItem(other) {}  // NOLINT

    FileName Name() const { return location.Name(); }
    // CRC-32/BZIP2 (polynomial 0x04C11DB7 MSB first, register from 0xFFFFFFFF, result inverted) of the whole
    // file. Needs the installed checksum receiver (FileChecksumUnavailable otherwise).
    uint32_t Checksum() const;
    // Up to 8 attempts with pauses doubling from 16 ms; every failure is retried.
    void SetModificationTimeWithRetry(Instant instant, const FileRetryLog& log);
};

// Orders items oldest first by ModificationTime().
struct FileItemModTimeComparator {
    bool operator()(const FileItem& a, const FileItem& b) const { return a.ModificationTime() < b.ModificationTime(); }
};

// The CRC-32 register the checksum is read from: a receiver fed the file's bytes, and its register afterwards.
class FileChecksumReceiver : public DataReceiver {
public:
    virtual uint32_t Register() const = 0;
};
using FileChecksumReceiverMaker = std::unique_ptr<FileChecksumReceiver> (*)();

// Installs the maker of the checksum receiver (the crypto layer's ChecksumReceiver); returns the previous one.
FileChecksumReceiverMaker SetFileChecksumReceiverMaker(FileChecksumReceiverMaker maker);

class FileChecksumUnavailable : public DebuggableException {};
