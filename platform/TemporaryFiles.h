#pragma once
// Temporary files and fresh names: the temporary directory (/var/tmp, below KIV_ROOT when that is set), the
// unique-name makers over mkstemp and mkdtemp, and three owners that delete what they hold unless told
// otherwise: TemporaryFile (an open file, committed by moving it into place), TemporaryDirectoryLocation and the
// shared TemporaryFileLocation.
//
// Names that are handed back free (LocationForTemporaryFile, the pipe makers) are never made directly in the
// world-writable temporary directory, where another user could take the name between its removal and its use:
// the temporary-directory forms make them inside this process's own 0700 directory there.

#include <cstdint>

#include "core/ReferenceCounterPL.h"
#include "platform/FileLocation.h"
#include "platform/FileWriting.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

// The temporary directory; its tree is created on first use (once per process).
const FileLocation& TemporaryFileDirLocation();
// The temporary directory joined with "KIV/ClientUI", and with "/." + name when name is not empty. Nothing is
// created.
FileLocation UISessionDefaultDirectory(const UStringRef<UTF8>& name);

// A location where no file exists (hint "temp"), inside this process's private directory in the temporary
// directory.
FileLocation LocationForTemporaryFile();
// The same in location when it is an existing directory, else in its parent.
FileLocation LocationForTemporaryFile(const FileLocation& location);

// Creates a new empty file (mode 0600) named hint + six characters in the directory and returns its location.
// CreateUniqueFileLocationFailed (code 0) when that fails or the path is 1024 bytes or longer.
FileLocation CreateUniqueFileLocation(const FileLocation& directory, const UStringRef<UTF8>& hint);
// The same in the temporary directory.
FileLocation CreateUniqueFileLocation(const UStringRef<UTF8>& hint);
// The same in location when it is an existing directory, else in its parent.
FileLocation CreateUniqueFileLocationWithHint(const FileLocation& location, const UStringRef<UTF8>& hint);
// Creates a new directory (mode 0700); CreateUniqueFileLocationFailed with code 1 on failure.
FileLocation CreateUniqueDirLocation(const FileLocation& directory, const UStringRef<UTF8>& hint);
// A named pipe (mode 0666 less the umask) at a unique name in location when it is an existing directory, else in
// its parent.
FileLocation CreateUniquePipeLocation(const FileLocation& location, const UStringRef<UTF8>& hint);
// The same inside this process's private directory in the temporary directory.
FileLocation CreateUniquePipeLocation(const UStringRef<UTF8>& hint);
// Creates a unique file in the temporary directory (hint "tavrix" when empty) and stores its location; false,
// with the argument untouched, on any failure. Never throws.
bool MakeTemporaryFileLocation(FileLocation& location, const UStringRef<UTF8>& hint);
// Year, month and day from the first eight bytes of the location's name (each byte less "0", unchecked);
// IllegalFileName for a name shorter than 8 bytes.
void GetDateFromNameInFileLocation(const FileLocation& location, uint32_t& year, uint32_t& month, uint32_t& day);

// Forces the entries of the directory holding location (a rename into it) to disk; the file error of the
// directory when it cannot be opened or synchronised.
void SyncParentDirectory(const FileLocation& location);

namespace UnixPlatform {
const ::FileLocation& TemporaryFileDirLocation();
// Makes a directory (mode 0700) from the template (NUL-terminated, ending in XXXXXX, changed in place); the
// template, or null on failure.
char* mkdtemp(char* templateName);
}  // namespace UnixPlatform

// A new file in the temporary directory (or near a location), open for writing. It is deleted unless
// committed by moving it into place; a failed commit leaves it uncommitted, so the destructor deletes it.
class TemporaryFile : public FileLocation {
public:
    TemporaryFile();
    explicit TemporaryFile(const FileLocation& near);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    // Closes the file and moves it to the free target (MoveFileWithRetry).
    void CommitMovingTo(const FileLocation& target);
    // Closes the file, forces it to disk and moves it over whatever is at the target (ForceMoveFileWithRetry),
    // then forces the target's directory to disk. A failed directory sync throws its file error, with the file
    // already in place (and the object finished).
    void CommitReplacing(const FileLocation& target);
    // Closes and deletes the file.
    void Abandon();

    FileWritingPath& Path() { return path; }
    bool Finished() const { return finished; }

private:
    FileWritingPath path;
    bool finished = false;
};

// A new directory (hint "temp") inside a parent, removed with everything in it unless committed.
class TemporaryDirectoryLocation : public FileLocation {
public:
    explicit TemporaryDirectoryLocation(const FileLocation& parent);
    TemporaryDirectoryLocation(const TemporaryDirectoryLocation&) = delete;
    TemporaryDirectoryLocation& operator=(const TemporaryDirectoryLocation&) = delete;
    ~TemporaryDirectoryLocation();

    void CommitMovingTo(const FileLocation& target);
    // Removes what is at the target first.
    void CommitReplacing(const FileLocation& target);
    void Abandon();

private:
    bool committed = false;
};

// A unique empty file shared by copies; the last holder to go (or to be given another location) deletes it.
// Copies stay on one thread.
class TemporaryFileLocation : public ReferenceCounterPL {
public:
    TemporaryFileLocation();
    explicit TemporaryFileLocation(const FileLocation& directory);
    TemporaryFileLocation(const TemporaryFileLocation& other) = default;
    TemporaryFileLocation& operator=(const TemporaryFileLocation& other);
    ~TemporaryFileLocation() override;

    const FileLocation& Location() const { return location; }
    // Removes what is at the location; failures are swallowed.
    void Delete();

private:
    FileLocation location;
};
