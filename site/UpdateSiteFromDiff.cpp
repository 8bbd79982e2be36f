#include "site/UpdateSiteFromDiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/SectionReader.h"
#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "formats/FormatError.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/FileReading.h"
#include "platform/MakeSafeSubLocation.h"
#include "platform/RetrySystemCalls.h"
#include "site/CompressedFileReader.h"
#include "site/Difference.h"
#include "site/ReadExactly.h"
#include "site/SiteFileTarget.h"
#include "site/SiteText.h"
#include "text/UStringRefIgnoringCase.h"
#include "text/time/TextToTime.h"

namespace {

constexpr unsigned plainPiece = 32768;
constexpr unsigned differencePiece = 1024;
// The largest record header: kind, name length, name, time length, time, size.
constexpr uint64_t recordHeaderMax = 1 + 1 + 255 + 1 + 255 + 4;

struct Record {
    std::string name;  // as stored
    Instant modified;
    uint32_t size = 0;
};

// False at the end record.
bool ReadRecordHeader(DataReader& in, Record& record)
{
    if (ReadByte(in) != '_')
        throw FormatError();
    const unsigned nameLength = ReadByte(in);
    if (nameLength == 0)
        return false;
    record.name.assign(nameLength, '\0');
    ReadExactly(in, Data(&record.name[0], nameLength));
    const unsigned timeLength = ReadByte(in);
    if (timeLength == 0)
        throw FormatError();
    std::string time(timeLength, '\0');
    ReadExactly(in, Data(&time[0], timeLength));
    record.modified = Instant(TextToTime(Utf8Ref(time)));
    unsigned char size[4];
    ReadExactly(in, Data(size, 4));
    record.size = uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 | uint32_t(size[3]) << 24;
    return true;
}

// Copies n bytes from the reader to the sinks in pieces of at most `piece` bytes.
void Copy(DataReader& in, uint64_t n, unsigned piece, DataReceiver& first, DataReceiver& second)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[piece]);
    while (n != 0) {
        const unsigned take = n < piece ? static_cast<unsigned>(n) : piece;
        ReadExactly(in, Data(buffer.get(), take));
        first.Receive(ConstData(buffer.get(), take));
        second.Receive(ConstData(buffer.get(), take));
        n -= take;
    }
}

void Skip(DataReader& in, uint64_t n)
{
    Copy(in, n, plainPiece, DataReceiver::Ignore(), DataReceiver::Ignore());
}

// The commands of one difference record, every byte counted against the record's size.
void ApplyCommands(DataReader& record, uint32_t size, FileReader& old, DataReceiver& target, DataReceiver& digest)
{
    SectionReader content(record, size);
    while (content.Remaining() != 0) {
        const unsigned char command = ReadByte(content);
        const unsigned countBytes = command & 0x0F;
        if (countBytes == 0 || countBytes > 4)
            throw FormatError();
        uint32_t count = 0;
        for (unsigned i = 0; i < countBytes; ++i)
            count |= uint32_t(ReadByte(content)) << (8 * i);
        if (count > 0x7FFFFFFFu)
            throw FormatError();
        switch (command & 0xF0) {
        case DifferenceMaker::addOperation:
            if (count > content.Remaining())
                throw FormatError();  // the new data would run past the record
            Copy(content, count, differencePiece, target, digest);
            break;
        case DifferenceMaker::skipOperation:
            old.SetPosition(old.Position() + count);
            break;
        case DifferenceMaker::copyOperation:
            Copy(old, count, differencePiece, target, digest);
            break;
        default:
            throw FormatError();
        }
    }
}

// The placed name, or the folder itself when nothing is left of it.
FileLocation Place(const FileLocation& folder, const std::string& name)
{
    return MakeSafeSubLocation(folder, Utf8Ref(name));
}

bool IsFolder(const FileLocation& location, const FileLocation& folder) { return location.Compare(folder) == 0; }

Instant Rounded(Instant instant) { return UnixPlatform::FileItem().RoundToFileSystem(instant); }

// The list's entries by the location each is placed at in the folder (the first entry of a location wins),
// so that each record of a difference file finds its entry without going through the whole list.
class ListedEntries {
public:
    ListedEntries(const STDFileList& list, const FileLocation& folder)
    {
        for (const STDFileItem& item : list.items)
            m_entries.emplace(MakeSafeSubLocation(folder, item.fileName.NameURef()).LibPath(), &item);
    }
    const STDFileItem* Find(const FileLocation& target) const
    {
        const auto found = m_entries.find(target.LibPath());
        return found == m_entries.end() ? nullptr : found->second;
    }

private:
    std::unordered_map<std::string, const STDFileItem*> m_entries;
};

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd != -1)
            UnixPlatform::RETRY_close(m_fd);
    }
    int Get() const { return m_fd; }
    // Closes now, reporting a failed close (written data may be lost with it).
    int Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return UnixPlatform::RETRY_close(fd);
    }

private:
    int m_fd;
};

void CopyContent(int from, int to, uint64_t size, const FileLocation& source, const FileLocation& target)
{
    // The kernel copies without the bytes passing through here; a file system that cannot takes the plain road.
    uint64_t done = 0;
    bool inKernel = true;
    std::vector<unsigned char> buffer;
    while (done < size) {
        const size_t want = size - done < (1u << 30) ? static_cast<size_t>(size - done) : (1u << 30);
        ssize_t n = -1;
        if (inKernel) {
            off_t in = static_cast<off_t>(done), out = static_cast<off_t>(done);
            n = ::copy_file_range(from, &in, to, &out, want, 0);
            if (n == -1 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;
                buffer.resize(65536);
            }
        }
        if (!inKernel) {
            const size_t piece = want < buffer.size() ? want : buffer.size();
            n = ::pread(from, buffer.data(), piece, static_cast<off_t>(done));
            if (n > 0) {
                for (ssize_t written = 0; written < n;) {
                    const ssize_t w = ::pwrite(to, buffer.data() + written, static_cast<size_t>(n - written),
                                               static_cast<off_t>(done + static_cast<uint64_t>(written)));
                    if (w == -1 && errno == EINTR)
                        continue;
                    if (w == -1)
                        ThrowFileError(target, errno);
                    written += w;
                }
            }
        }
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1)
            ThrowFileError(inKernel ? target : source, errno);
        if (n == 0)
            throw FileIOError(source, UnixPlatform::FileReader::endOfFile);  // shorter than it was a moment ago
        done += static_cast<uint64_t>(n);
    }
}

enum class Named { yes, no, taken };

// Site files are never written in place (each is made whole and put under its name, a rename replacing an
// earlier one), so a version can share an unchanged file with the version before: a second name for the old
// file, with nothing copied and nothing to write back to disk. Only when the file already has the listed time
// and the mode a new file gets, as both names share them; the gather's own "__" files, some of which are
// written in place, are always copied. The name is given to the file opened and checked, not to whatever the
// old path names by now. `no` when it cannot simply be named again (the caller copies it then), `taken` when
// the new name exists.
Named NameUnchanged(int from, const struct stat& info, const FileLocation& newFile, const STDFileItem& item,
                    mode_t mode)
{
    const int64_t listedSeconds = Rounded(item.modified).Microseconds() / 1000000;
    if (newFile.Name().HasPrefix(U8("__"), false) || info.st_mtim.tv_sec != listedSeconds || info.st_mtim.tv_nsec != 0 ||
        (info.st_mode & 07777) != mode)
        return Named::no;
    const std::string self = "/proc/self/fd/" + std::to_string(from);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, newFile.LibPath().c_str(), AT_SYMLINK_FOLLOW) == 0)
        return Named::yes;
    if (errno == EEXIST)
        return Named::taken;
    return Named::no;  // another file system, no /proc, a file not ours to link, too many links: copied
}

// Carries a file of the older version that the new list holds unchanged (same size) over to a name the new
// folder does not have yet: the old file opened without following a link, then named again (above) or copied
// into a new file (never over anything) with the listed time set through its descriptor. False when there is
// nothing to carry over.
bool CopyUnchanged(const FileLocation& oldFile, const FileLocation& newFile, const STDFileItem& item, mode_t mode)
{
    Descriptor from(UnixPlatform::RETRY_open(oldFile.LibPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (from.Get() == -1) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            return false;  // nothing there, or a link: nothing to copy
        ThrowFileError(oldFile, errno);
    }
    struct stat info {};
    if (::fstat(from.Get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != item.size)
        return false;
    switch (NameUnchanged(from.Get(), info, newFile, item, mode)) {
    case Named::yes:
        return true;
    case Named::taken:
        return false;  // made from the difference, or there already
    case Named::no:
        break;
    }
    Descriptor to(UnixPlatform::RETRY_open3(newFile.LibPath().c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (to.Get() == -1) {
        if (errno == EEXIST)
            return false;  // made from the difference, or there already
        ThrowFileError(newFile, errno);
    }
    try {
        CopyContent(from.Get(), to.Get(), item.size, oldFile, newFile);
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(Rounded(item.modified).Microseconds() / 1000000), 0}};
        if (::futimens(to.Get(), times) != 0)
            ThrowFileError(newFile, errno);
        if (to.Close() != 0)
            ThrowFileError(newFile, errno);
    } catch (...) {
        if (to.Get() != -1)
            to.Close();
        ::unlink(newFile.LibPath().c_str());  // no part of a copy stays behind
        throw;
    }
    return true;
}


}  // namespace

UStringRef<UTF8> ConditionNameComponent(const UStringRef<UTF8>& name)
{
    const uint8_t* begin = name.begin();
    const uint8_t* end = begin + name.SizeInUnits();
    if (end != begin && end[-1] == 0)
        --end;
    for (const uint8_t* p = begin; p != end; ++p)
        if (*p == '/' || *p == '\\')
            return UStringRef<UTF8>(p + 1, end);
    return UStringRef<UTF8>(begin, end);
}

uint64_t DifferenceFileLimit(const STDFileList& list)
{
    // A record per file, its content at most ten times the file (commands of a few bytes each producing at
    // least one), and the end record.
    uint64_t limit = 12 + 2;
    for (const STDFileItem& item : list.items) {
        const uint64_t room = recordHeaderMax + 4096 + (item.size > (UINT64_MAX / 16) ? UINT64_MAX / 2 : item.size * 10);
        limit = limit > UINT64_MAX - room ? UINT64_MAX : limit + room;
    }
    return limit;
}

namespace {

void ApplyDiffRecords(const FileLocation& diffFile, const FileLocation& oldFolder, const FileLocation& newFolder,
                      const STDFileList& newList, SiteFileSync& written)
{
    FileReadingPath path(diffFile, false);
    auto reader = std::make_unique<CompressedFileReader>(path);
    reader->SetLimit(DifferenceFileLimit(newList));
    const HashAlgorithms allowed = AllowableHashAlgorithms::The().GetSignatureAlgorithms();

    const ListedEntries listed(newList, newFolder);

    Record record;
    const mode_t mode = NewSiteFileMode();  // asked once for all the records
    while (ReadRecordHeader(*reader, record)) {
        UStringRef<UTF8> name = ConditionNameComponent(Utf8Ref(record.name));
        const bool difference = name.SizeInUnits() >= 6 && CompareIgnoreCase(UStringRef<UTF8>(name.begin(), name.begin() + 6), U8("__dif_")) == 0;
        if (difference)
            name = UStringRef<UTF8>(name.begin() + 6, name.begin() + name.SizeInUnits());
        const std::string fileName(reinterpret_cast<const char*>(name.begin()), name.SizeInUnits());

        const FileLocation target = Place(newFolder, fileName);
        if (IsFolder(target, newFolder)) {
            Skip(*reader, record.size);
            continue;
        }
        const STDFileItem* entry = listed.Find(target);
        const OpenSSLHashValue* expected = entry ? AllowableHashAlgorithms::ChooseBestHash(allowed, entry->hashes) : nullptr;

        SiteFileTarget file(newFolder, target, mode);
        FileDataSink sink(FileDataSink::DoNotFlush);  // forced to disk with the others at the end
        DataReceiver& out = sink(file.Path(), 0);
        OpenSSLHashReceiver hasher;
        DataReceiver& digest = expected ? hasher(expected->GetAlgorithm()) : DataReceiver::Ignore();
        out.Start();
        digest.Start();
        if (difference) {
            const FileLocation oldFile = Place(oldFolder, fileName);
            RequireNoLinkBelow(oldFolder, oldFile);
            FileReadingPath oldPath(oldFile, false);
            FileReader old(oldPath, 0);
            ApplyCommands(*reader, record.size, old, out, digest);
        } else {
            Copy(*reader, record.size, plainPiece, out, digest);
        }
        digest.ReceiveEnd();
        out.ReceiveEnd();

        if (expected && hasher.Value() == *expected) {
            file.SetModificationTime(Rounded(entry->modified));
            file.CommitUnsynced();
            written.Add(target);
        } else {
            file.Abandon();
            ForceNonexistence(target);
        }
    }
}

}  // namespace

void ApplyDiffFile(const FileLocation& diffFile, const FileLocation& oldFolder, const FileLocation& newFolder,
                   const STDFileList& newList)
{
    SiteFileSync written;
    ApplyDiffRecords(diffFile, oldFolder, newFolder, newList, written);
    written.Sync();
}

void UpdateSiteFromDiff(const FileLocation& diffFile, const FileLocation& oldFolder, const FileLocation& newFolder,
                        const STDFileList& newList)
{
    // Written, copied and named files are forced to disk together at the end, before the caller commits the version.
    SiteFileSync written;
    ApplyDiffRecords(diffFile, oldFolder, newFolder, newList, written);
    const mode_t mode = NewSiteFileMode();
    for (const STDFileItem& item : newList.items) {
        const FileLocation oldFile = MakeSafeSubLocation(oldFolder, item.fileName.NameURef());
        const FileLocation newFile = MakeSafeSubLocation(newFolder, item.fileName.NameURef());
        if (IsFolder(oldFile, oldFolder) || IsFolder(newFile, newFolder))
            continue;
        RequireNoLinkBelow(oldFolder, oldFile);
        RequireNoLinkBelow(newFolder, newFile);
        if (CopyUnchanged(oldFile, newFile, item, mode))
            written.Add(newFile);
    }
    written.Sync();
}

void ExtractFiles(const FileLocation& compressedFile, const STDFileList& list, const FileLocation& folder)
{
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << U8("Decompressing downloaded file to ") << folder.GetDisplayPath();
    FileReadingPath path(compressedFile, false);
    auto reader = std::make_unique<CompressedFileReader>(path);
    if (list.Count() != 0)
        reader->SetLimit(DifferenceFileLimit(list));
    SiteFileSync written;
    Record record;
    const mode_t mode = NewSiteFileMode();  // asked once for all the records
    while (ReadRecordHeader(*reader, record)) {
        const UStringRef<UTF8> name = ConditionNameComponent(Utf8Ref(record.name));
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << U8("Extracting file ") << name;
        const FileLocation target = MakeSafeSubLocation(folder, name);
        if (IsFolder(target, folder)) {
            Skip(*reader, record.size);
            continue;
        }
        SiteFileTarget file(folder, target, mode);
        FileDataSink sink(FileDataSink::DoNotFlush);  // forced to disk with the others at the end
        DataReceiver& out = sink(file.Path(), 0);
        out.Start();
        Copy(*reader, record.size, plainPiece, out, DataReceiver::Ignore());
        out.ReceiveEnd();
        file.SetModificationTime(Rounded(record.modified));
        file.CommitUnsynced();
        written.Add(target);
    }
    written.Sync();
}
