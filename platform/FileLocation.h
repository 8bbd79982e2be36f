#pragma once
// FileLocation: the value that names a file or a directory everywhere in the system, and the chief header of
// the file layer. A location holds its path as UTF-8 text, or, for a name found on disk that cannot be
// represented as text, as the raw bytes of the path. Locations are pure text: ".", "..", repeated "/" and
// symbolic links are never interpreted, and only one trailing "/" is dropped when a location is made from text.
// Comparison is byte-wise and case-sensitive; it is also the order of every map keyed by a location.
//
// The file layer, reachable from here:
//   platform/FileErrors.h          the FileIOError family, ThrowFileError, FileErrors, MakeErrorString
//   platform/FileRetryLog.h        the hook the retrying operations report to
//   platform/FileRetry.h           the retry loop and its replaceable sleeper
//   platform/FileOperations.h      create, delete, move, copy, force-exist, permissions, free space (+ WithRetry)
//   platform/FileItem.h            stat snapshots of one location (FileItem, UnixFileInfo), file checksums
//   platform/FileLoop.h            the sorted, filtered entries of one directory
//   platform/FileReading.h         FileReadingPath, FileReader, ReadFile, ReadFileRange and small adapters
//   platform/FileReadingLoop.h     chunked reading of a byte range into a caller's buffer
//   platform/FileWriting.h         FileWritingPath, FileWriter, FileDataSink
//   platform/TemporaryFiles.h      the temporary directory, unique names, TemporaryFile and friends
//   platform/TextFiles.h           whole-file reads and writes of text and bytes
//   platform/DirectoryLocks.h      LockingDataLocation and FileWriteLock (lock files between processes)
//   platform/DirectoryChangeWatcher.h
//   platform/StoragePath.h         the process-wide well-known locations
//   platform/WellKnownNames.h      the reserved file and folder names
//   platform/BuiltInLocation.h     KIV_ROOT in front of every built-in absolute location
//   platform/RetrySystemCalls.h    open, close and fcntl repeated across EINTR
//
// Upward link: the CRC-32 behind FileItem::Checksum belongs to crypto/; it is installed through
// SetFileChecksumReceiverMaker (platform/FileItem.h) when the relay starts.

#include <cstdint>
#include <string>

#include "core/AdviceFileTypes.h"
#include "core/ConstData.h"
#include "core/DebuggableException.h"
#include "platform/FileErrors.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/BinaryManipulationNotSupported.h"
#include "text/UStringRef.h"

class FileName;
class FileLocation;

class PrefixDoesNotMatch : public DebuggableException {};
class ExtensionDoesNotMatch : public DebuggableException {};
class IllegalFileName : public DebuggableException {};


namespace UnixPlatform {

// The last component of a location: UTF-8 text, or raw bytes for a name that is not text.
class FileName {
public:
    FileName() = default;
    explicit FileName(const UStringRef<UTF8>& text);
    explicit FileName(AutoUString<UTF8>&& text);
    static FileName FromBytes(const UStringRef<Binary8Bit>& bytes);

    bool IsBinary() const { return binaryName.SizeInUnits() != 0; }
    bool IsEmpty() const { return name.SizeInUnits() == 0 && binaryName.SizeInUnits() == 0; }
    // The name's bytes, whichever form holds them.
    ConstData Bytes() const;

    // The name as UTF-8; for a binary name its bytes, or UnrepresentableBinaryStringU8 when they are not UTF-8.
    UStringRef<UTF8> NameURef() const;

    // Byte-wise three-way comparison: the texts when both are textual, else the bytes.
    int Compare(const FileName& other) const;

    // The text before the last "."; the whole name without one (a.b.c gives a.b, .profile gives "").
    AutoUString<UTF8> BaseNameString() const;

    // Whether the first (last) bytes of the name equal the text, ASCII letters folded when ignoreCase is set.
    bool HasPrefix(const UStringRef<UTF8>& prefix, bool ignoreCase) const;
    bool HasSuffix(const UStringRef<UTF8>& suffix, bool ignoreCase) const;
    // x.crt has the extensions crt and .crt; xcrt and crt have neither.
    bool HasExtension(const UStringRef<UTF8>& extension, bool ignoreCase) const;

    // PrefixDoesNotMatch / ExtensionDoesNotMatch when the test fails; IllegalFileName when nothing would remain.
    FileName NameAfterPrefix(const UStringRef<UTF8>& prefix, bool ignoreCase) const;
    FileName NameBeforeExtension(const UStringRef<UTF8>& extension, bool ignoreCase) const;
    // The leading ASCII digits; IllegalFileName when the name does not begin with one.
    FileName PrefixDigits() const;

    // The content file type of the text from the last "." on (the whole name without one).
    TavrixFileType ExtensionType() const;

    // "?" matches one byte, "*" any run of bytes; byte-wise and case-sensitive, no escapes.
    bool MatchesWildCard(const UStringRef<UTF8>& pattern) const;

protected:
    CopiedUString<UTF8> name;
    CopiedUString<Binary8Bit> binaryName;
};

class FileLocation {
public:
    // The empty location, refused by every operation that needs a path.
    FileLocation() = default;
    // Textual; a text of two bytes or more loses one trailing "/" (/var/tmp/ is /var/tmp, a// is a/, / stays /).
    FileLocation(const UStringRef<UTF8>& text);  // NOLINT: a location converts from its text
    explicit FileLocation(AutoUString<UTF8>&& text);
    // Binary: exactly these bytes.
    explicit FileLocation(const UStringRef<Binary8Bit>& bytes);
    // A C string in the local 8-bit encoding, converted to UTF-8 (no "/" removed); binary when that fails.
    explicit FileLocation(const char* localPath);
    // The child of parent named name (leading and trailing "/" of the name dropped).
    FileLocation(const FileLocation& parent, const UStringRef<UTF8>& name);
    // Always binary: the parent's bytes, "/", the name's bytes.
    FileLocation(const FileLocation& parent, const UStringRef<Binary8Bit>& name);

    FileLocation Child(const UStringRef<UTF8>& name) const { return FileLocation(*this, name); }
    FileLocation CreateBinaryLocation(const UStringRef<Binary8Bit>& name) const { return FileLocation(*this, name); }

    bool IsEmpty() const { return path.SizeInUnits() == 0 && binaryPath.SizeInUnits() == 0; }
    bool IsBinary() const { return binaryPath.SizeInUnits() != 0; }
    // The location's bytes: binaryPath when it is set, else the UTF-8 path.
    ConstData Bytes() const;
    int32_t ParentLength() const { return parentLength; }

    // The path as UTF-8; for a binary location its bytes, or UnrepresentableBinaryStringU8 when not UTF-8.
    UStringRef<UTF8> PathRef() const;
    // For messages and logs: the path; for a binary location its bytes in lower-case hex, followed by
    // " (UTF8: ...)" when they are valid UTF-8. Never fails.
    AutoUString<UTF8> GetDisplayPath() const;
    // The path for system calls, NUL-terminated in the local 8-bit encoding (a binary location's bytes as
    // they are). Throws when a textual path has no local form.
    std::string LibPath() const;

    // Byte-wise three-way comparison (the texts when both are textual, else the bytes).
    int Compare(const FileLocation& other) const;

    bool IsRoot() const;
    FileLocation Parent() const;
    FileName Name() const;

    // Read the file system now (platform/FileItem.cpp): InvalidStats when nothing can be read there; false for
    // a dangling link.
    bool IsFile() const;
    bool IsDirectory() const;
    // Whether the location is not writable (EACCES or EROFS from access()).
    bool IsReadOnly() const;

protected:
    CopiedUString<UTF8> path;
    CopiedUString<Binary8Bit> binaryPath;
    int32_t parentLength = 0;
};

}  // namespace UnixPlatform

class FileName : public UnixPlatform::FileName {
public:
    using UnixPlatform::FileName::FileName;
    FileName() = default;
    FileName(const UnixPlatform::FileName& other) : UnixPlatform::FileName(other) {}  // NOLINT
    static FileName FromBytes(const UStringRef<Binary8Bit>& bytes) { return UnixPlatform::FileName::FromBytes(bytes); }

    FileName NameAfterPrefix(const UStringRef<UTF8>& prefix, bool ignoreCase) const
    {
        return UnixPlatform::FileName::NameAfterPrefix(prefix, ignoreCase);
    }
    FileName NameBeforeExtension(const UStringRef<UTF8>& extension, bool ignoreCase) const
    {
        return UnixPlatform::FileName::NameBeforeExtension(extension, ignoreCase);
    }
    FileName PrefixDigits() const { return UnixPlatform::FileName::PrefixDigits(); }
};

bool operator==(const UnixPlatform::FileName& a, const UnixPlatform::FileName& b);
bool operator!=(const UnixPlatform::FileName& a, const UnixPlatform::FileName& b);

class FileLocation : public UnixPlatform::FileLocation {
public:
    using UnixPlatform::FileLocation::FileLocation;
    FileLocation() = default;
    FileLocation(const UnixPlatform::FileLocation& other) : UnixPlatform::FileLocation(other) {}  // NOLINT

    FileLocation Child(const UStringRef<UTF8>& name) const { return UnixPlatform::FileLocation::Child(name); }
    FileLocation CreateBinaryLocation(const UStringRef<Binary8Bit>& name) const
    {
        return UnixPlatform::FileLocation::CreateBinaryLocation(name);
    }
    FileLocation Parent() const { return UnixPlatform::FileLocation::Parent(); }
    FileName Name() const { return UnixPlatform::FileLocation::Name(); }
    // The parent joined with the name's text.
    FileLocation Sibling(const UnixPlatform::FileName& name) const;
    // EmptyFileLocationError for the empty location; else the location itself.
    const FileLocation& RequireNonEmpty() const;
};

// The location of a path given as a std::string of UTF-8 bytes.
FileLocation FileLocationFromUTF8(const std::string& path);

bool operator==(const UnixPlatform::FileLocation& a, const UnixPlatform::FileLocation& b);
bool operator!=(const UnixPlatform::FileLocation& a, const UnixPlatform::FileLocation& b);
bool operator<(const UnixPlatform::FileLocation& a, const UnixPlatform::FileLocation& b);

// Whether location is ancestor or lies below it, by climbing Parent() from location (purely textual: no link is
// resolved and ".." is not interpreted). EmptyFileLocationError for an empty argument.
bool EqualOrDescendant(const FileLocation& ancestor, const FileLocation& location);
bool IsDescendant(const FileLocation& ancestor, const FileLocation& location);

// Splits a path whose last component holds "*" or "?" into its directory (written to directory; the empty
// location when the text has no "/") and the pattern (returned). Without a wildcard the directory is the whole
// text and the pattern is empty.
AutoUString<UTF8> MakeFileLocationWithWildcard(const UStringRef<UTF8>& text, FileLocation& directory);
