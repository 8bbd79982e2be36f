/*
 * Makes uniquely named files, directories and pipes, and deletes the ones that are not kept. The
 * makers end in MakeUnique, which builds a template from directory and hint and lets the system
 * choose the name. Free names and pipes go through FreeNameIn, which makes a file that way and
 * removes it again. The owner classes create their item in the constructor and delete it from the
 * destructor, the two with commit methods only if no commit succeeded. The shared temporary
 * directory and this process's own directory inside it are each set up once and then reused.
 */
#include "platform/TemporaryFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/BuiltInLocation.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/FileRetryLog.h"
#include "platform/RetrySystemCalls.h"
#include "text/Local8Bit.h"

namespace {

enum class UniqueKind { File, Directory };

// Directory "/a" and hint "temp" give the template "/a/tempXXXXXX"; the system call replaces the
// six X characters with a name that did not exist and creates the item in the same step.
FileLocation MakeUnique(const FileLocation& directory, const UStringRef<UTF8>& hint, UniqueKind kind)
{
    const int32_t failureCode = kind == UniqueKind::File ? 0 : 1;
    std::string text;
    try {
        const UStringRef<UTF8> path = directory.PathRef();
        text.assign(reinterpret_cast<const char*>(path.begin()), path.SizeInUnits());
        text += '/';
        text.append(reinterpret_cast<const char*>(hint.begin()), hint.SizeInUnits());
        text += "XXXXXX";
        const auto* b = reinterpret_cast<const uint8_t*>(text.data());
        // The system calls take the local 8-bit encoding, so the text is converted before its
        // length is checked: the limit below counts converted bytes, not UTF-8 ones.
        const AutoUString<Local8Bit> local = UnixPlatform::ToLocal8Bit(UStringRef<UTF8>(b, b + text.size()));
        text.assign(local.begin(), local.end());
    } catch (const FileIOError&) {
        // A file error passes unchanged, so the caller still sees its cause; everything else that
        // goes wrong while the template is built becomes the one exception the makers document.
        throw;
    } catch (...) {
        throw CreateUniqueFileLocationFailed(failureCode);
    }
    // At most 1023 bytes pass, which leaves one zero byte of the cleared buffer as the terminator
    // that the system calls need.
    if (text.size() >= 1024) throw CreateUniqueFileLocationFailed(failureCode);
    char buffer[1024] = {};
    std::memcpy(buffer, text.data(), text.size());
    if (kind == UniqueKind::File) {
        // Only the name is wanted, so the descriptor is closed at once. O_CLOEXEC keeps it out of
        // a program that another thread may start in the meantime.
        const int fd = ::mkostemp(buffer, O_CLOEXEC);
        if (fd == -1) throw CreateUniqueFileLocationFailed(failureCode);
        UnixPlatform::RETRY_close(fd);
    } else if (!UnixPlatform::mkdtemp(buffer)) {
        throw CreateUniqueFileLocationFailed(failureCode);
    }
    // The chosen name was written over the X characters in buffer; text still holds the bare
    // template.
    return FileLocation(static_cast<const char*>(buffer));
}

// The location itself when it is an existing directory (followed, not dangling), else its parent.
FileLocation DirectoryOrParent(const FileLocation& location)
{
    // An empty location is neither a directory nor has a parent to fall back on, so it is refused
    // before the lookup.
    location.RequireNonEmpty();
    UnixPlatform::UnixFileInfo info;
    info.Set(location);
    if ((info.state == 0 || info.state == 1) && S_ISDIR(info.target.st_mode)) return location;
    return location.Parent();
}

// This process's own directory inside the temporary directory (mode 0700), made on first use. Names handed
// back free are made in it, out of reach of other users.
const FileLocation& PrivateTemporaryDirectory()
{
    // Threads that arrive together wait until one has made the directory. If making it throws, the
    // flag stays unset and the next call tries again. The object is never deleted, so the
    // reference stays valid even while static objects are destroyed. TemporaryFileDirLocation,
    // called inside, has a once flag of its own, so the nesting cannot deadlock.
    static std::once_flag once;
    static FileLocation* directory = nullptr;
    std::call_once(once, [] {
        directory = new FileLocation(CreateUniqueDirLocation(TemporaryFileDirLocation(), U8("tavrix")));
    });
    return *directory;
}

FileLocation FreeNameIn(const FileLocation& directory, const UStringRef<UTF8>& hint)
{
    // The file is created only to obtain an unused name and is then removed, because callers such
    // as PipeIn must create something of their own there. Nothing reserves the name after the
    // return.
    const FileLocation location = CreateUniqueFileLocation(directory, hint);
    ForceNonexistence(location);
    return location;
}

FileLocation PipeIn(const FileLocation& directory, const UStringRef<UTF8>& hint)
{
    // A named pipe cannot be created over an existing entry, so the name has to be free first.
    const FileLocation location = FreeNameIn(directory, hint);
    UnixPlatform::CreateFifo(location, FileCreatingInfo{0666});
    return location;
}

}  // namespace

namespace UnixPlatform {

// The directory tree is created inside the once call, so a caller receives the reference only
// after the tree has been made.
const ::FileLocation& TemporaryFileDirLocation()
{
    static std::once_flag once;
    static ::FileLocation* directory = nullptr;
    std::call_once(once, [] {
        directory = new ::FileLocation(BuiltInLocation(U8("/var/tmp/")));
        CreateDirectoryTree(*directory);
    });
    return *directory;
}

char* mkdtemp(char* templateName)
{
    // The system call makes the name and the directory in one step, so no other process can take the name
    // in between.
    return ::mkdtemp(templateName);
}

}  // namespace UnixPlatform

const FileLocation& TemporaryFileDirLocation()
{
    return UnixPlatform::TemporaryFileDirLocation();
}

FileLocation UISessionDefaultDirectory(const UStringRef<UTF8>& name)
{
    FileLocation location = TemporaryFileDirLocation().Child(U8("KIV/ClientUI"));
    if (name.SizeInUnits() == 0) return location;
    // The leading dot makes the last part a hidden entry: the name "ab" ends in
    // "KIV/ClientUI/.ab".
    std::string text = ".";
    text.append(reinterpret_cast<const char*>(name.begin()), name.SizeInUnits());
    const auto* b = reinterpret_cast<const uint8_t*>(text.data());
    return location.Child(UStringRef<UTF8>(b, b + text.size()));
}

FileLocation LocationForTemporaryFile()
{
    return FreeNameIn(PrivateTemporaryDirectory(), U8("temp"));
}

FileLocation LocationForTemporaryFile(const FileLocation& location)
{
    return FreeNameIn(DirectoryOrParent(location), U8("temp"));
}

FileLocation CreateUniqueFileLocation(const FileLocation& directory, const UStringRef<UTF8>& hint)
{
    // With an empty path the template would start with "/" and name an entry of the root
    // directory.
    directory.RequireNonEmpty();
    return MakeUnique(directory, hint, UniqueKind::File);
}

FileLocation CreateUniqueFileLocation(const UStringRef<UTF8>& hint)
{
    return MakeUnique(TemporaryFileDirLocation(), hint, UniqueKind::File);
}

FileLocation CreateUniqueFileLocationWithHint(const FileLocation& location, const UStringRef<UTF8>& hint)
{
    return MakeUnique(DirectoryOrParent(location), hint, UniqueKind::File);
}

FileLocation CreateUniqueDirLocation(const FileLocation& directory, const UStringRef<UTF8>& hint)
{
    directory.RequireNonEmpty();
    return MakeUnique(directory, hint, UniqueKind::Directory);
}

FileLocation CreateUniquePipeLocation(const FileLocation& location, const UStringRef<UTF8>& hint)
{
    return PipeIn(DirectoryOrParent(location), hint);
}

FileLocation CreateUniquePipeLocation(const UStringRef<UTF8>& hint)
{
    return PipeIn(PrivateTemporaryDirectory(), hint);
}

bool MakeTemporaryFileLocation(FileLocation& location, const UStringRef<UTF8>& hint)
{
    try {
        // The assignment happens only after the file has been made, so an exception from making it
        // leaves the caller's location alone.
        location = CreateUniqueFileLocation(TemporaryFileDirLocation(),
                                            hint.SizeInUnits() == 0 ? U8("tavrix") : hint);
        return true;
    } catch (...) {
        return false;
    }
}

// A name such as "20240315.log" gives 2024, 3 and 15: four digits of year, two of month and two of
// day. Bytes after the eighth are ignored.
void GetDateFromNameInFileLocation(const FileLocation& location, uint32_t& year, uint32_t& month, uint32_t& day)
{
    const FileName name = location.Name();
    const UStringRef<UTF8> text = name.NameURef();
    if (text.SizeInUnits() < 8) throw IllegalFileName();
    uint32_t d[8];
    // The caller must know that the name starts with a date. A byte that is no digit goes through
    // the same sum: "-" (45) less "0" (48) wraps to 253 in eight bits.
    for (int i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(text.begin()[i] - '0');
    year = 1000 * d[0] + 100 * d[1] + 10 * d[2] + d[3];
    month = 10 * d[4] + d[5];
    day = 10 * d[6] + d[7];
}

// Syncing a file does not by itself make its directory entry durable; after a rename the directory
// needs an fsync of its own.
void SyncParentDirectory(const FileLocation& location)
{
    const FileLocation directory = location.Parent();
    const int fd = UnixPlatform::RETRY_open(directory.LibPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) ThrowFileError(directory, errno);
    int result;
    do {
        result = ::fsync(fd);
    } while (result == -1 && errno == EINTR);
    // Closing the descriptor may overwrite errno, so the result of fsync is saved first.
    const int error = errno;
    UnixPlatform::RETRY_close(fd);
    if (result == -1) ThrowFileError(directory, error);
}

// ---- TemporaryFile ----

TemporaryFile::TemporaryFile() : FileLocation(CreateUniqueFileLocation(U8("tavrix")))
{
    path.OpenNewOrAsNew(*this);
}

// A file made beside its later target can normally be moved there by a rename within one file
// system.
TemporaryFile::TemporaryFile(const FileLocation& near)
    : FileLocation(CreateUniqueFileLocationWithHint(near, U8("tavrix")))
{
    path.OpenNewOrAsNew(*this);
}

TemporaryFile::~TemporaryFile()
{
    // This is also reached after a failed commit, which leaves finished false. An exception
    // leaving a destructor would end the program, so a failed deletion is dropped.
    if (!finished) {
        try {
            Abandon();
        } catch (...) {
        }
    }
}

void TemporaryFile::CommitMovingTo(const FileLocation& target)
{
    if (path.IsOpen()) path.Close();
    MoveFileWithRetry(*this, target, FileRetryLog());
    // Set only once the move has returned: if closing or moving throws, the destructor still
    // deletes the file.
    finished = true;
}

void TemporaryFile::CommitReplacing(const FileLocation& target)
{
    if (path.IsOpen()) {
        // The new content is on disk before the old file goes, so a crash leaves one of the two whole.
        path.Flush();
        path.Close();
    }
    ForceMoveFileWithRetry(*this, target, FileRetryLog());
    // Set before the directory sync, because the file has already left its temporary name. If the
    // sync throws, the destructor must not try to delete anything.
    finished = true;
    SyncParentDirectory(target);
}

void TemporaryFile::Abandon()
{
    if (path.IsOpen()) path.Close();
    // Set before the deletion, so a deletion that throws to the caller is not tried again by the
    // destructor.
    finished = true;
    DeleteFile(*this);
}

// ---- TemporaryDirectoryLocation ----

TemporaryDirectoryLocation::TemporaryDirectoryLocation(const FileLocation& parent)
    : FileLocation(CreateUniqueDirLocation(parent, U8("temp")))
{
}

TemporaryDirectoryLocation::~TemporaryDirectoryLocation()
{
    if (!committed) {
        try {
            Abandon();
        } catch (...) {
        }
    }
}

void TemporaryDirectoryLocation::CommitMovingTo(const FileLocation& target)
{
    MoveFileWithRetry(*this, target, FileRetryLog());
    // Reached only when the move succeeded; after a failure the destructor still removes the
    // directory with its contents.
    committed = true;
}

void TemporaryDirectoryLocation::CommitReplacing(const FileLocation& target)
{
    // A rename cannot replace a directory that has entries, so whatever is at the target has to go
    // before the move.
    ForceDeleteRecursive(target);
    CommitMovingTo(target);
}

void TemporaryDirectoryLocation::Abandon()
{
    DeleteRecursive(*this);
}

// ---- TemporaryFileLocation ----

TemporaryFileLocation::TemporaryFileLocation() : location(CreateUniqueFileLocation(U8("tavrix"))) {}

TemporaryFileLocation::TemporaryFileLocation(const FileLocation& directory)
    : location(CreateUniqueFileLocation(directory, U8("tavrix")))
{
}

// The order matters. A sole holder assigned to itself would delete its own file, hence the early
// return. The old file must be deleted before the base assignment, since afterwards the count
// belongs to the other group and the old location is about to be overwritten.
TemporaryFileLocation& TemporaryFileLocation::operator=(const TemporaryFileLocation& other)
{
    if (this == &other) return *this;
    if (IsLastHolder()) Delete();
    ReferenceCounterPL::operator=(other);
    location = other.location;
    return *this;
}

// The test has to be made here rather than in the base class, because location is already
// destroyed when the base destructor runs.
TemporaryFileLocation::~TemporaryFileLocation()
{
    if (IsLastHolder()) Delete();
}

// The destructor and the assignment call this too, so no exception may leave it.
void TemporaryFileLocation::Delete()
{
    try {
        ForceNonexistence(location);
    } catch (...) {
    }
}
