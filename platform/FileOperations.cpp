/*
 * Creates, deletes, moves and copies files and directories, and changes their modes and owners, in
 * three layers. The UnixPlatform functions look at a location through InfoOf, choose by the state
 * found, and make the system calls, turning errno into exceptions. The global functions of the
 * same names mostly refuse empty locations and forward to them, while tree creation and directory
 * copying are built here from the other operations. The retry functions hand a global operation to
 * RunFileRetry as a callable. A look and the call after it are separate steps, so several
 * functions also handle a name that changed in between.
 */
#include "platform/FileOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "platform/FileReading.h"
#include "platform/FileReadingLoop.h"
#include "platform/FileRetry.h"
#include "platform/FileWriting.h"
#include "platform/RetrySystemCalls.h"

const FileCreatingInfo kDefaultFileCreatingInfo{};
const DirectoryCreatingInfo kDefaultDirectoryCreatingInfo{};

namespace {

// Read before main() runs, while the process has one thread: the fallback where /proc is not mounted.
const mode_t startUmask = [] {
    // umask has no read-only form: setting zero returns the old mask, which the next call puts
    // back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

// Drops the error code that Set returns; callers judge by the state alone.
UnixPlatform::UnixFileInfo InfoOf(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    info.Set(location);
    return info;
}

bool NothingThere(const UnixPlatform::UnixFileInfo& info)
{
    // A broken link has state 2, so it counts as something there: creating over it is refused, and
    // ForceNonexistence removes it.
    return info.state == 3;
}

// The followed target is a directory (a dangling link is not).
bool FollowsToDirectory(const UnixPlatform::UnixFileInfo& info)
{
    return (info.state == 0 || info.state == 1) && S_ISDIR(info.target.st_mode);
}

bool FollowsToRegularFile(const UnixPlatform::UnixFileInfo& info)
{
    return (info.state == 0 || info.state == 1) && S_ISREG(info.target.st_mode);
}

bool IsRealDirectory(const UnixPlatform::UnixFileInfo& info)
{
    // Tests the entry itself, not what it leads to, so a link to a directory fails here though
    // FollowsToDirectory accepts it. Recursive deletion depends on that difference to stay inside
    // the tree.
    return info.state == 0 && S_ISDIR(info.own.st_mode);
}

// Empties a real directory; a link to a directory is left alone. An entry that vanished since the scan is
// skipped; the first entry that cannot be removed ends the walk with its error.
void EmptyDirectory(const FileLocation& location)
{
    const UnixPlatform::UnixFileInfo info = InfoOf(location);
    // The callers have already seen a directory, so absence here means it went away in the
    // meantime.
    if (NothingThere(info)) throw InvalidStats();
    if (!IsRealDirectory(info)) return;
    FileLoop loop;
    bool current = true;
    try {
        // An empty pattern takes every name, and tolerating broken links lets them come up as
        // entries to be removed.
        loop.Start(location, U8(""), true);
    } catch (const FileNotFoundError&) {
        // The list is already built when the first entry fails, so the loop is still unfinished
        // and the walk goes on from the second entry.
        current = false;
    }
    while (loop.Unfinished()) {
        if (current) {
            const FileItem& entry = *loop;
            if (IsRealDirectory(entry.info)) {
                // Children go first because rmdir refuses a directory that is not empty.
                EmptyDirectory(entry.location);
                UnixPlatform::DeleteDirectory(entry.location);
            } else {
                // Takes files, broken links and links to directories; for a link only the link
                // itself is removed.
                UnixPlatform::ForceNonexistence(entry.location);
            }
        }
        try {
            ++loop;
            current = true;
        } catch (const FileNotFoundError&) {
            // The index moved before the throw, so the next pass steps over the missing entry and
            // does not meet it again.
            current = false;
        }
    }
}

void RequireExistingDirectory(const FileLocation& location)
{
    if (location.IsEmpty()) throw EmptyFileLocationError();
    // A link to a directory passes. What happens to it then is decided by EmptyDirectory and
    // DeleteDirectory.
    if (!FollowsToDirectory(InfoOf(location))) throw DirectoryNotFoundError(location, 0);
}

// Makes no test of its own: CopyFile and ForceCopyFile first make sure that the source is a
// regular file and deal with whatever is at the target.
void CopyBytes(const FileLocation& source, const FileLocation& target)
{
    FileWritingPath out(target, FileWritingPath::OpenNewFile());
    FileReadingPath in(source, false);
    FileWriter writer(out, 0);
    // One fixed buffer serves the whole copy, so memory use does not grow with the file.
    unsigned char buffer[65536];
    for (FileReadingLoop loop(Data(buffer, buffer + sizeof buffer), in, 0); loop.Remaining() != 0; ++loop)
        writer << loop.Chunk();
    in.Close();
    out.Close();
}

// Adapts a plain C name to the byte view RunFileRetry takes, without the terminator: "DeleteFile"
// becomes 10 bytes. The second location is null for operations on a single one. The operation
// includes its own checks, so they are made again each time it is called.
template <class Operation>
void Retry(const char* name, const FileLocation* first, const FileLocation* second, const FileRetryLog& log,
           Operation&& operation)
{
    const auto* b = reinterpret_cast<const uint8_t*>(name);
    RunFileRetry(kFileOperationRetry, UStringRef<UTF8>(b, b + std::char_traits<char>::length(name)), first, second,
                 log, operation);
}

}  // namespace

mode_t ProcessUmask()
{
    // The kernel shows the umask without changing it; setting it to read it would race other threads.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        // A line longer than the buffer arrives in pieces, which is harmless as only a piece
        // beginning with "Umask:" matches.
        char line[256];
        unsigned value = 0;
        bool found = false;
        // The kernel prints the mask in octal, so "0022" must be read with %o to give 022, which
        // is 18 in decimal.
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(value);
    }
    // Reached when the status file cannot be opened or has no such line. A umask changed since
    // startup is not seen on this path.
    return startUmask;
}

namespace UnixPlatform {

void CreateFile(const FileLocation& location, const FileCreatingInfo& info)
{
    // Code 0 marks an error found by a check here, with no errno behind it.
    if (location.IsEmpty()) throw FileCreateFailed(location, 0);
    if (!NothingThere(InfoOf(location))) throw FileFoundError(location, 0);
    // Exclusive creation: whatever another process put at the name since the test above (a link above all)
    // is refused as found, never opened. The bits are set on the descriptor, and the file is never more open
    // than asked for: it starts with the requested bits less the umask.
    const int fd = RETRY_open3(location.LibPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               static_cast<mode_t>(info.mode));
    if (fd == -1) {
        // Losing the race to another process gives the same error as the look above, so callers
        // handle one case.
        if (errno == EEXIST) throw FileFoundError(location, 0);
        ThrowFileError(location, errno);
    }
    // A request for 0666 keeps what the umask left, such as 0644 under 022. Any other mode is set
    // exactly: 0664 under 022 is opened as 0644 and then raised to 0664.
    if (info.mode != 0666 && ::fchmod(fd, static_cast<mode_t>(info.mode)) != 0) {
        // Saved first because the close may overwrite errno.
        const int error = errno;
        RETRY_close(fd);
        ThrowFileError(location, error);
    }
    if (RETRY_close(fd) != 0) ThrowFileError(location, errno);
}

void CreateDirectory(const FileLocation& location, const DirectoryCreatingInfo& info)
{
    if (location.IsEmpty()) throw DirectoryCreateFailed(location, 0);
    if (!NothingThere(InfoOf(location))) throw DirectoryFoundError(location, 0);
    // The kernel takes the umask off the mode, so 0777 under 022 gives 0755. The parent must
    // already exist; CreateDirectoryTree is the one that makes parents.
    if (::mkdir(location.LibPath().c_str(), info.mode) != 0) ThrowFileError(location, errno);
}

void CreateFifo(const FileLocation& location, const FileCreatingInfo& info)
{
    if (location.IsEmpty()) throw FileCreateFailed(location, 0);
    if (!NothingThere(InfoOf(location))) throw FileFoundError(location, 0);
    // As with mkdir, the umask applies to the mode; there is no later step that sets the exact
    // bits as CreateFile does.
    if (::mkfifo(location.LibPath().c_str(), info.mode) != 0) ThrowFileError(location, errno);
}

void DeleteFile(const FileLocation& location)
{
    if (location.IsEmpty()) throw FileNotFoundError(location, 0);
    // unlink removes the name itself, so for a link the target stays, and a broken link can be
    // deleted too.
    if (::unlink(location.LibPath().c_str()) != 0) ThrowFileError(location, errno);
}

void DeleteDirectory(const FileLocation& location)
{
    const UnixFileInfo info = InfoOf(location);
    if (!FollowsToDirectory(info)) throw DirectoryNotFoundError(location, 0);
    // rmdir fails on a symbolic link even when it leads to a directory, so a link is unlinked and
    // its target stays. A real directory must be empty.
    const int result = info.state == 1 ? ::unlink(location.LibPath().c_str()) : ::rmdir(location.LibPath().c_str());
    if (result != 0) ThrowFileError(location, errno);
}

void DeleteContents(const FileLocation& location)
{
    RequireExistingDirectory(location);
    // For a link to a directory this does nothing, and the files behind the link stay.
    EmptyDirectory(location);
}

void DeleteRecursive(const FileLocation& location)
{
    RequireExistingDirectory(location);
    EmptyDirectory(location);
    // The qualifier is needed: the argument has a global type, so a bare name would also find the
    // global DeleteDirectory and the call would be ambiguous. For a link to a directory this step
    // removes just the link.
    UnixPlatform::DeleteDirectory(location);
}

// Absence counts as success, so it can be repeated. It is not recursive: a directory that still
// has entries makes DeleteDirectory throw.
void ForceNonexistence(const FileLocation& location)
{
    const UnixFileInfo info = InfoOf(location);
    if (NothingThere(info)) return;
    if (FollowsToDirectory(info))
        UnixPlatform::DeleteDirectory(location);
    else
        UnixPlatform::DeleteFile(location);
}

// Makes one level only, and the requested mode matters only when the directory is created here; an
// existing one keeps its own. A link to a directory is accepted, while a file or a broken link
// gives FileFoundError.
void ForceDirectoryExistence(const FileLocation& location, const DirectoryCreatingInfo& info)
{
    if (location.IsEmpty()) throw EmptyFileLocationError();
    const UnixFileInfo there = InfoOf(location);
    if (NothingThere(there)) {
        if (::mkdir(location.LibPath().c_str(), info.mode) == 0) return;
        const int error = errno;
        // Another thread or process made it between the look and the mkdir: a directory there is what was asked.
        if (error != EEXIST) ThrowFileError(location, error);
        // EEXIST does not say what is there, so a second look tells a directory from a file.
        if (FollowsToDirectory(InfoOf(location))) return;
        throw FileFoundError(location, 0);
    }
    if (FollowsToDirectory(there)) return;
    throw FileFoundError(location, 0);
}

void MoveFile(const FileLocation& source, const FileLocation& target)
{
    if (source.IsEmpty() || target.IsEmpty()) throw EmptyFileLocationError();
    const UnixFileInfo from = InfoOf(source);
    if (NothingThere(from)) throw FileNotFoundError(source, 0);
    // rename would silently replace an existing file, so the target has to be tested first.
    if (!NothingThere(InfoOf(target))) throw FileFoundError(target, 0);
    if (::rename(source.LibPath().c_str(), target.LibPath().c_str()) == 0) return;
    const int error = errno;
    // EXDEV is the one failure that copying can get around. The copy is made for regular files and
    // real directories only; links, fifos and devices end in FileMoveError.
    if (error != EXDEV) throw FileMoveError(source, target, error);
    // Different file systems: copy, then remove the source.
    if (from.state == 0 && S_ISREG(from.own.st_mode)) {
        UnixPlatform::CopyFile(source, target);
        // The source goes only after the copy has returned, so a copy that throws leaves it in
        // place.
        UnixPlatform::DeleteFile(source);
    } else if (FollowsToDirectory(from) && from.state == 0) {
        ::CopyDirectoryContents(source, target);
        // Runs only once the whole tree has been copied without an exception; until then nothing
        // is taken from the source.
        UnixPlatform::DeleteRecursive(source);
    } else {
        // Nothing was moved: saying so is the only honest answer.
        throw FileMoveError(source, target, error);
    }
}

void CopyFile(const FileLocation& source, const FileLocation& target)
{
    if (source.IsEmpty() || target.IsEmpty()) throw EmptyFileLocationError();
    // A link to a regular file is accepted and its content is copied. Directories, fifos and
    // broken links are refused as not found.
    if (!FollowsToRegularFile(InfoOf(source))) throw FileNotFoundError(source, 0);
    if (!NothingThere(InfoOf(target))) throw FileExistsError(target, 0);
    CopyBytes(source, target);
}

// Unlike MoveFile, accepts an occupied target, provided that both sides are regular files or
// neither is. It tries the plain rename where that can do the job and falls back on MoveFile for
// the rest.
void ForceMoveFile(const FileLocation& source, const FileLocation& target)
{
    if (source.IsEmpty() || target.IsEmpty()) throw EmptyFileLocationError();
    const UnixFileInfo from = InfoOf(source);
    if (NothingThere(from)) throw FileNotFoundError(source, 0);
    const UnixFileInfo to = InfoOf(target);
    if (!NothingThere(to)) {
        const bool sourceIsFile = FollowsToRegularFile(from);
        const bool targetIsFile = FollowsToRegularFile(to);
        // The error names the side that is not a regular file: the target when a file would
        // replace a directory, the source when a directory would replace a file.
        if (sourceIsFile != targetIsFile) throw DirectoryFoundError(sourceIsFile ? target : source, 0);
        // A file over a file is one rename, so the target is never missing in between (a crash leaves the
        // old file or the new one, whole).
        if (sourceIsFile) {
            if (::rename(source.LibPath().c_str(), target.LibPath().c_str()) == 0) return;
            const int error = errno;
            if (error != EXDEV) throw FileMoveError(source, target, error);
        }
        // Reached by a file whose target is on another file system, or when neither side is a
        // regular file. The removal is not recursive, so a target directory with entries makes
        // this throw and the source stays.
        UnixPlatform::ForceNonexistence(target);
    } else {
        // Both locations were just looked at: rename at once rather than let MoveFile look again. Only a move
        // across file systems needs MoveFile's copy.
        if (::rename(source.LibPath().c_str(), target.LibPath().c_str()) == 0) return;
        const int error = errno;
        if (error != EXDEV) throw FileMoveError(source, target, error);
    }
    // MoveFile refuses an occupied target, so by now the target must be absent: it was either
    // removed above or not there at the first look.
    UnixPlatform::MoveFile(source, target);
}

void ForceCopyFile(const FileLocation& source, const FileLocation& target)
{
    if (source.IsEmpty() || target.IsEmpty()) throw EmptyFileLocationError();
    // Tested before the target is removed, so a missing source does not cost the caller the old
    // target.
    if (!FollowsToRegularFile(InfoOf(source))) throw FileNotFoundError(source, 0);
    UnixPlatform::ForceNonexistence(target);
    CopyBytes(source, target);
}

void Chmod(const FileLocation& location, uint32_t mode)
{
    // chmod follows links, so the mode of the target changes. The mode is used as given, with no
    // umask taken off.
    if (::chmod(location.LibPath().c_str(), static_cast<mode_t>(mode)) != 0) ThrowFileError(location, errno);
}

void Chown(const FileLocation& location, uid_t owner, gid_t group)
{
    // Follows links too. By the chown convention, an owner or group of -1 leaves that id as it is.
    if (::chown(location.LibPath().c_str(), owner, group) != 0) ThrowFileError(location, errno);
}

void SetFileReadOnly(const FileLocation& location, bool readOnly)
{
    struct stat info;
    if (::stat(location.LibPath().c_str(), &info) != 0) ThrowFileError(location, errno);
    // Drops the file type bits and keeps the permissions along with the set-id and sticky bits, so
    // those survive the change.
    mode_t mode = info.st_mode & 07777;
    // Read-only turns 0644 into 0444. Going back under umask 022, 0444 becomes 0666 and then 0644,
    // so write access does not return to group and others.
    mode = readOnly ? (mode & ~mode_t(0222)) : ((mode | 0222) & ~ProcessUmask());
    UnixPlatform::Chmod(location, mode);
}

void SetFileExecutable(const FileLocation& location, bool executable)
{
    struct stat info;
    if (::stat(location.LibPath().c_str(), &info) != 0) ThrowFileError(location, errno);
    mode_t mode = info.st_mode & 07777;
    // Under umask 077, 0600 becomes 0711 and then 0700; under 022, 0644 becomes 0755. Clearing
    // ignores the umask: 0755 becomes 0644.
    mode = executable ? ((mode | 0111) & ~ProcessUmask()) : (mode & ~mode_t(0111));
    UnixPlatform::Chmod(location, mode);
}

// Gives the free bytes of the file system that holds the location, or all ones when the figure
// cannot be had or exceeds 63 bits. It reports failure by that value, so callers must test for it
// before doing arithmetic.
uint64_t CalculateFreeSpace(const FileLocation& location)
{
    struct statvfs64 info;
    std::string path;
    try {
        path = location.LibPath();
    } catch (...) {
        return ~uint64_t(0);
    }
    if (::statvfs64(path.c_str(), &info) != 0) return ~uint64_t(0);
    // f_bfree is counted in units of f_frsize, and it includes blocks reserved for privileged
    // processes.
    const uint64_t blocks = info.f_bfree;
    const uint64_t size = info.f_frsize;
    // Dividing the limit avoids a product that wraps. With 4096-byte blocks, 2251799813685247
    // blocks still pass and one more gives all ones. The zero test keeps the division valid.
    if (size != 0 && blocks > (~uint64_t(0) >> 1) / size) return ~uint64_t(0);
    const uint64_t product = blocks * size;
    if (product >> 63) return ~uint64_t(0);
    return product;
}

}  // namespace UnixPlatform

void CreateFile(const FileLocation& location, const FileCreatingInfo& info)
{
    location.RequireNonEmpty();
    // Without the qualifier this would call itself; the same holds for the other global functions
    // that forward to their namesakes.
    UnixPlatform::CreateFile(location, info);
}

void CreateDirectory(const FileLocation& location, const DirectoryCreatingInfo& info)
{
    location.RequireNonEmpty();
    UnixPlatform::CreateDirectory(location, info);
}

// Climbs to the nearest existing ancestor, then creates downwards as the calls return. With only
// /a present, /a/b/c recurses through /a/b to /a, then makes b and after it c. A file in the way
// gives FileFoundError.
void CreateDirectoryTree(const FileLocation& location)
{
    const UnixPlatform::UnixFileInfo info = InfoOf(location);
    if (NothingThere(info)) {
        if (!location.IsRoot()) CreateDirectoryTree(location.Parent());
        // Accepts a directory that another process made since the look, where CreateDirectory
        // would throw.
        ForceDirectoryExistence(location, kDefaultDirectoryCreatingInfo);
        return;
    }
    if (!FollowsToDirectory(info)) throw FileFoundError(location, 0);
}

void CreateDirectoryForUserAppAccess(const FileLocation& location)
{
    location.RequireNonEmpty();
    // Asks for 0777, which the umask still narrows.
    UnixPlatform::CreateDirectory(location, DirectoryCreatingInfo{0777});
}

void DeleteFile(const FileLocation& location)
{
    location.RequireNonEmpty();
    UnixPlatform::DeleteFile(location);
}

void DeleteDirectory(const FileLocation& location)
{
    location.RequireNonEmpty();
    UnixPlatform::DeleteDirectory(location);
}

void DeleteContents(const FileLocation& location)
{
    location.RequireNonEmpty();
    UnixPlatform::DeleteContents(location);
}

void DeleteRecursive(const FileLocation& location)
{
    location.RequireNonEmpty();
    UnixPlatform::DeleteRecursive(location);
}

void MoveFile(const FileLocation& source, const FileLocation& target)
{
    source.RequireNonEmpty();
    // Both locations are checked before either is touched; the other two-location functions do the
    // same.
    target.RequireNonEmpty();
    UnixPlatform::MoveFile(source, target);
}

void CopyFile(const FileLocation& source, const FileLocation& target)
{
    source.RequireNonEmpty();
    target.RequireNonEmpty();
    UnixPlatform::CopyFile(source, target);
}

// Copies a tree into the target, which may already exist: its other entries stay, but a file whose
// name is taken there makes CopyFile throw. Files copied before a failure are left in place.
void CopyDirectoryContents(const FileLocation& source, const FileLocation& target)
{
    source.RequireNonEmpty();
    target.RequireNonEmpty();
    if (!FollowsToDirectory(InfoOf(source))) throw DirectoryNotFoundError(source, 0);
    CreateDirectoryTree(target);
    // The names are listed when the loop starts, so entries added to the source later are not
    // copied.
    for (FileLoop loop(source, U8(""), true); loop.Unfinished(); ++loop) {
        const FileItem& entry = *loop;
        const FileLocation copy = target.Child(entry.Name().NameURef());
        if (entry.info.state == 3) throw FileItemError(entry.location, 0);
        if (!FollowsToDirectory(entry.info)) {
            // The retry covers this one file, so a passing failure does not restart the whole
            // tree. A link to a regular file arrives here and is copied as content.
            CopyFileWithRetry(entry.location, copy, FileRetryLog());
        } else if (entry.info.state == 1) {
            continue;  // a link to a directory is not followed
        } else {
            // The nested call creates the subdirectory itself, so empty directories are copied as
            // well.
            CopyDirectoryContents(entry.location, copy);
        }
    }
}

void ForceDirectoryExistence(const FileLocation& location, const DirectoryCreatingInfo& info)
{
    location.RequireNonEmpty();
    UnixPlatform::ForceDirectoryExistence(location, info);
}

void ForceNonexistence(const FileLocation& location)
{
    location.RequireNonEmpty();
    UnixPlatform::ForceNonexistence(location);
}

void ForceMoveFile(const FileLocation& source, const FileLocation& target)
{
    source.RequireNonEmpty();
    target.RequireNonEmpty();
    UnixPlatform::ForceMoveFile(source, target);
}

void ForceCopyFile(const FileLocation& source, const FileLocation& target)
{
    source.RequireNonEmpty();
    target.RequireNonEmpty();
    UnixPlatform::ForceCopyFile(source, target);
}

void ForceDeleteContents(const FileLocation& location)
{
    location.RequireNonEmpty();
    // Only absence is forgiven: a file at the location still throws DirectoryNotFoundError.
    if (!NothingThere(InfoOf(location))) DeleteContents(location);
}

void ForceDeleteRecursive(const FileLocation& location)
{
    location.RequireNonEmpty();
    if (!NothingThere(InfoOf(location))) DeleteRecursive(location);
}

void SetFileReadOnly(const FileLocation& location, bool readOnly)
{
    location.RequireNonEmpty();
    UnixPlatform::SetFileReadOnly(location, readOnly);
}

void SetFileExecutable(const FileLocation& location, bool executable)
{
    location.RequireNonEmpty();
    UnixPlatform::SetFileExecutable(location, executable);
}

uint64_t CalculateFreeSpace(const FileLocation& location)
{
    // Makes no check for an empty location, since trouble with the path is reported through the
    // return value and not by an exception.
    return UnixPlatform::CalculateFreeSpace(location);
}

void ForceRemoveInvalidFiles(const FileLocation&, uint32_t) {}

void CreateFileWithRetry(const FileLocation& location, const FileCreatingInfo& info, const FileRetryLog& log)
{
    // The lambda calls the global function, so the test for an empty location is part of the
    // operation being retried.
    Retry("CreateFile", &location, nullptr, log, [&] { CreateFile(location, info); });
}

void CreateDirectoryWithRetry(const FileLocation& location, const DirectoryCreatingInfo& info,
                              const FileRetryLog& log)
{
    Retry("CreateDirectory", &location, nullptr, log, [&] { CreateDirectory(location, info); });
}

void DeleteFileWithRetry(const FileLocation& location, const FileRetryLog& log)
{
    Retry("DeleteFile", &location, nullptr, log, [&] { DeleteFile(location); });
}

void DeleteDirectoryWithRetry(const FileLocation& location, const FileRetryLog& log)
{
    Retry("DeleteDirectory", &location, nullptr, log, [&] { DeleteDirectory(location); });
}

void ForceDeleteContents(const FileLocation& location, const FileRetryLog& log)
{
    location.RequireNonEmpty();
    // Looked at once, before the retry: absence at this point is success, but a directory that
    // disappears later makes DeleteContents throw.
    if (NothingThere(InfoOf(location))) return;
    Retry("DeleteContents", &location, nullptr, log, [&] { DeleteContents(location); });
}

void ForceDeleteRecursiveWithRetry(const FileLocation& location, const FileRetryLog& log)
{
    location.RequireNonEmpty();
    if (NothingThere(InfoOf(location))) return;
    // The callable repeats the whole deletion; entries already removed are simply not listed when
    // it runs again.
    Retry("DeleteRecursive", &location, nullptr, log, [&] { DeleteRecursive(location); });
}

void MoveFileWithRetry(const FileLocation& source, const FileLocation& target, const FileRetryLog& log)
{
    Retry("MoveFile", &source, &target, log, [&] { MoveFile(source, target); });
}

void CopyFileWithRetry(const FileLocation& source, const FileLocation& target, const FileRetryLog& log)
{
    Retry("CopyFile", &source, &target, log, [&] { CopyFile(source, target); });
}

void ForceDirectoryExistenceWithRetry(const FileLocation& location, const FileRetryLog& log)
{
    // Uses 0777 before the umask; the variant below takes the mode from its caller and goes under
    // a different operation name.
    Retry("ForceDirectoryExistence", &location, nullptr, log,
          [&] { ForceDirectoryExistence(location, DirectoryCreatingInfo{0777}); });
}

void ForceDirectoryExistenceWithInfoWithRetry(const FileLocation& location, const DirectoryCreatingInfo& info,
                                              const FileRetryLog& log)
{
    Retry("ForceDirectoryExistenceWithInfo", &location, nullptr, log,
          [&] { ForceDirectoryExistence(location, info); });
}

void ForceNonexistenceWithRetry(const FileLocation& location, const FileRetryLog& log)
{
    Retry("ForceNonexistence", &location, nullptr, log, [&] { ForceNonexistence(location); });
}

void ForceMoveFileWithRetry(const FileLocation& source, const FileLocation& target, const FileRetryLog& log)
{
    // ForceMoveFile looks at both locations afresh whenever it is called, so its choice between
    // rename and copy follows what is there then.
    Retry("ForceMoveFile", &source, &target, log, [&] { ForceMoveFile(source, target); });
}

void ForceCopyFileWithRetry(const FileLocation& source, const FileLocation& target, const FileRetryLog& log)
{
    Retry("ForceCopyFile", &source, &target, log, [&] { ForceCopyFile(source, target); });
}
