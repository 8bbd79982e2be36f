#pragma once
// The free file operations: create, delete, move and copy files and directories, make sure a directory exists
// or a path is free, change permission bits, ask for free space. Each portable function refuses the empty
// location (EmptyFileLocationError) and calls the UnixPlatform function of the same name, which makes the
// system calls and reports their errors through ThrowFileError.
//
// The forms whose names end in WithRetry repeat a failed operation up to 9 times with pauses doubling from
// 40 ms (10.2 s in all), report a late success or the final failure to the FileRetryLog, and let the last
// failure propagate unchanged. The empty location is never retried.
//
// No operation takes a lock: an existence test and the change that follows it are separate system calls.

#include <sys/types.h>

#include <cstdint>

#include "platform/FileLocation.h"
#include "platform/FileRetryLog.h"

struct FileCreatingInfo {
    uint32_t mode = 0666;
};
struct DirectoryCreatingInfo {
    uint32_t mode = 0777;
};

extern const FileCreatingInfo kDefaultFileCreatingInfo;
extern const DirectoryCreatingInfo kDefaultDirectoryCreatingInfo;

// A new empty file, created exclusively (a link at the name is never followed): FileFoundError when anything (a
// dangling link too) is there. The mode is set exactly unless it is the default 0666, which the umask reduces.
void CreateFile(const FileLocation& location, const FileCreatingInfo& info = kDefaultFileCreatingInfo);
// One new directory: DirectoryFoundError when anything is there.
void CreateDirectory(const FileLocation& location, const DirectoryCreatingInfo& info = kDefaultDirectoryCreatingInfo);
// The directory and every missing ancestor (mode 0777 less the umask); FileFoundError for something in the way
// that is not a directory.
void CreateDirectoryTree(const FileLocation& location);
void CreateDirectoryForUserAppAccess(const FileLocation& location);
// Removes a file or link (never a directory).
void DeleteFile(const FileLocation& location);
// Removes an empty directory, or a link to a directory (the target stays).
void DeleteDirectory(const FileLocation& location);
// Empties a directory; links inside are removed, never followed. A link to a directory is left alone.
void DeleteContents(const FileLocation& location);
// Removes a directory with everything in it (for a link to a directory: only the link).
void DeleteRecursive(const FileLocation& location);
// Moves a file or directory to a free target. Across file systems the source is copied and then removed; a
// source that can be neither renamed nor copied (a pipe, a socket, a device) is a FileMoveError.
void MoveFile(const FileLocation& source, const FileLocation& target);
// Copies a regular file (bytes only: no mode, owner or times) to a free target.
void CopyFile(const FileLocation& source, const FileLocation& target);
// Copies a directory tree; links to directories are skipped.
void CopyDirectoryContents(const FileLocation& source, const FileLocation& target);
// A directory exists there afterwards (one level, the parent must exist).
void ForceDirectoryExistence(const FileLocation& location,
                             const DirectoryCreatingInfo& info = kDefaultDirectoryCreatingInfo);
// Nothing exists there afterwards (a non-empty directory fails).
void ForceNonexistence(const FileLocation& location);
// Moves, replacing what is at the target; DirectoryFoundError when exactly one of the two is a regular file.
void ForceMoveFile(const FileLocation& source, const FileLocation& target);
// Copies a regular file, replacing what is at the target.
void ForceCopyFile(const FileLocation& source, const FileLocation& target);
void ForceDeleteContents(const FileLocation& location);
void ForceDeleteRecursive(const FileLocation& location);
// Clears (read-only) or sets (less the umask) the write bits; sets (less the umask) or clears the execute bits.
void SetFileReadOnly(const FileLocation& location, bool readOnly);
void SetFileExecutable(const FileLocation& location, bool executable);
// Free bytes (f_bfree x f_frsize) of the file system holding the location; all ones when unknown.
uint64_t CalculateFreeSpace(const FileLocation& location);
// Nothing to do on this platform.
void ForceRemoveInvalidFiles(const FileLocation& location, uint32_t ignored);

void CreateFileWithRetry(const FileLocation& location, const FileCreatingInfo& info, const FileRetryLog& log);
void CreateDirectoryWithRetry(const FileLocation& location, const DirectoryCreatingInfo& info,
                              const FileRetryLog& log);
void DeleteFileWithRetry(const FileLocation& location, const FileRetryLog& log);
void DeleteDirectoryWithRetry(const FileLocation& location, const FileRetryLog& log);
// Checks once whether anything is there, then retries DeleteContents.
void ForceDeleteContents(const FileLocation& location, const FileRetryLog& log);
// Checks once whether anything is there, then retries DeleteRecursive.
void ForceDeleteRecursiveWithRetry(const FileLocation& location, const FileRetryLog& log);
void MoveFileWithRetry(const FileLocation& source, const FileLocation& target, const FileRetryLog& log);
void CopyFileWithRetry(const FileLocation& source, const FileLocation& target, const FileRetryLog& log);
void ForceDirectoryExistenceWithRetry(const FileLocation& location, const FileRetryLog& log);
void ForceDirectoryExistenceWithInfoWithRetry(const FileLocation& location, const DirectoryCreatingInfo& info,
                                              const FileRetryLog& log);
void ForceNonexistenceWithRetry(const FileLocation& location, const FileRetryLog& log);
void ForceMoveFileWithRetry(const FileLocation& source, const FileLocation& target, const FileRetryLog& log);
void ForceCopyFileWithRetry(const FileLocation& source, const FileLocation& target, const FileRetryLog& log);

// The process's umask, read once at start-up (changing it to read it would race other threads' creations).
mode_t ProcessUmask();

namespace UnixPlatform {

void CreateFile(const FileLocation& location, const FileCreatingInfo& info);
void CreateDirectory(const FileLocation& location, const DirectoryCreatingInfo& info);
void CreateFifo(const FileLocation& location, const FileCreatingInfo& info);
void DeleteFile(const FileLocation& location);
void DeleteDirectory(const FileLocation& location);
void DeleteContents(const FileLocation& location);
void DeleteRecursive(const FileLocation& location);
void MoveFile(const FileLocation& source, const FileLocation& target);
void CopyFile(const FileLocation& source, const FileLocation& target);
void ForceDirectoryExistence(const FileLocation& location, const DirectoryCreatingInfo& info);
void ForceNonexistence(const FileLocation& location);
void ForceMoveFile(const FileLocation& source, const FileLocation& target);
void ForceCopyFile(const FileLocation& source, const FileLocation& target);
void SetFileReadOnly(const FileLocation& location, bool readOnly);
void SetFileExecutable(const FileLocation& location, bool executable);
uint64_t CalculateFreeSpace(const FileLocation& location);
void Chmod(const FileLocation& location, uint32_t mode);
void Chown(const FileLocation& location, uid_t owner, gid_t group);

}  // namespace UnixPlatform
