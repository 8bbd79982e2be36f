/*
 * Installs a site version from a local archive instead of a download. The archive's owner is
 * checked, it is unpacked into a temporary directory, and its manifest, signed list and file
 * digests are checked there; a failure up to that point leaves the gather state untouched. The
 * state then decides whether the version is wanted. If so, the site is locked for gathering, the
 * files are copied and synced, and the outcome is recorded, in that order.
 */
#include "gather/MirrorArchive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "formats/URL.h"
#include "gather/ExpiredSiteVersions.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/MirrorFolders.h"
#include "gather/SiteGatherContext.h"
#include "gather/SiteListVerification.h"
#include "gather/URLToGatherIDMap.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "platform/FileReading.h"
#include "platform/FileReadingLoop.h"
#include "platform/FileOperations.h"
#include "platform/TemporaryFiles.h"
#include "platform/MakeSafeSubLocation.h"
#include "site/ReadArchive.h"
#include "site/SiteFileTarget.h"
#include "site/STDFileList.h"
#include "crypto/AllowableHashAlgorithms.h"
#include "text/ExceptionPL.h"

using HTTPText::Ref;
using HTTPText::Std;

namespace {

// A value only from text of digits, blanks and TABs holding at least one digit and fitting 32 bits.
void ReadNumber(const std::string& text, uint32_t& field)
{
    // The limit is tested after each digit, so the 64-bit value cannot wrap however long the text
    // is. Every early return leaves the field as it was: "4294967295" is stored, "4294967296" is
    // not. Blanks are skipped between digits too, so "1 2" reads as 12.
    uint64_t value = 0;
    bool digit = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t') continue;
        if (c < '0' || c > '9') return;
        digit = true;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return;
    }
    if (digit) field = static_cast<uint32_t>(value);
}

std::string ReadWholeFile(const FileLocation& file)
{
    std::string text;
    UnixPlatform::FileReadingPath path;
    path.OpenExisting(file, false);
    unsigned char buffer[2048];
    for (FileReadingLoop loop(Data(buffer, sizeof buffer), path, 0); loop.Remaining() != 0; ++loop)
        text += Std(loop.Chunk());
    return text;
}

bool Exists(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) == 0;
}

bool IsPlainFile(const FileItem& item)
{
    // An item that cannot be queried counts as not plain, so the loops over a folder pass over it
    // instead of failing.
    try {
        return item.IsFile() && !item.IsLink();
    } catch (const std::exception&) {
        return false;
    }
}

// Only an archive this process's user placed is taken, from a folder no one else may write into: anyone
// else's file, or any file of an inbox others can write, is refused.
void CheckArchiveOwner(const FileLocation& archive)
{
    // lstat looks at the name itself, so a symbolic link is refused even when it points to a
    // regular file of the right owner.
    struct stat info {};
    if (::lstat(Std(archive.PathRef()).c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        throw ExceptionPL(U8("The archive is not a plain file owned by the relay's user"));
    struct stat inbox {};
    // Mask 022 selects the write bits of group and others: a folder of mode 0755 passes, 0775
    // leaves 020 and is refused. stat follows links here, so the directory actually used is the
    // one judged.
    if (::stat(Std(archive.Parent().PathRef()).c_str(), &inbox) != 0 || inbox.st_uid != ::geteuid() ||
        (inbox.st_mode & 022) != 0)
        throw ExceptionPL(U8("The archive's folder is writable by others than the relay's user"));
}

// The archive's list must be signed as the site's masthead requires and name this version, and every listed
// file must be there with its listed digest: an archive is installed exactly as a gather would have made it.
void VerifyArchiveContent(const FileLocation& unpacked, const ArchiveManifest& manifest)
{
    // The "__sdirlistc" form is preferred when both lists are present.
    FileLocation listFile = unpacked.Child(U8("__sdirlistc"));
    if (!Exists(listFile)) listFile = unpacked.Child(U8("__sdirlist"));
    if (!Exists(listFile)) throw ExceptionPL(U8("The archive holds no site list"));
    STDFileList list(keepAllKnownTypes);
    FileListHeaderSet headers;
    ReadVerifiedSiteFileList(manifest.gatherURL, listFile, list, headers);
    // The manifest's version later names the folder and the recorded version, so it has to agree
    // with the list that was verified.
    if (list.version != manifest.version)
        throw ExceptionPL(Ref("The archive's list is of version " + std::to_string(list.version) + ", its manifest names " +
                              std::to_string(manifest.version)));
    const HashAlgorithms algorithms = AllowableHashAlgorithms::The().GetSignatureAlgorithms();
    for (const STDFileItem& item : list.items) {
        const FileLocation file = MakeSafeSubLocation(unpacked, Ref(MirroredItemName(item)));
        const OpenSSLHashValue* expected = BestHash(algorithms, item);
        // A null expected digest is refused like a missing file or a mismatch, and it is tested
        // first because the comparison dereferences it.
        if (expected == nullptr || !Exists(file) || !DigestMatches(file, *expected))
            throw ExceptionPL(Ref("The archive's file " + MirroredItemName(item) + " does not match the site's list"));
    }
}

// The installed files reach the disk before the version is recorded: a crash before leaves the old record.
void SyncFolderFiles(const FileLocation& folder)
{
    SiteFileSync sync;
    for (FileLoop loop(folder, U8("*"), true); loop.Unfinished(); ++loop)
        if (IsPlainFile(*loop)) sync.Add(loop->Location());
    // The folder itself is synced through its "." entry, since syncing a file does not by itself
    // make its directory entry durable.
    sync.Add(folder.Child(U8(".")));
    sync.Sync();
}

// Entries are bounded by a generous multiple of the archive's own size: a small file cannot fill the disk.
uint64_t UnpackLimit(const FileLocation& archive)
{
    UnixPlatform::FileReadingPath path;
    path.OpenExisting(archive, false);
    // An archive of 10,000 bytes gets 640,000 + 1,048,576 = 1,688,576. The added mebibyte leaves
    // room for very small archives.
    return path.Length() * 64 + (uint64_t{1} << 20);
}

}  // namespace

ArchiveManifest ReadArchiveManifest(const std::string& text)
{
    // The manifest is three lines: ID, version with an optional many-version after a comma, and
    // gather URL. Lines that are missing stay empty and leave the defaults in place; text after
    // the third is ignored.
    ArchiveManifest manifest;
    std::string lines[3];
    int line = 0;
    for (size_t at = 0; at < text.size() && line < 3;) {
        const size_t end = text.find_first_of("\r\n", at);
        lines[line++] = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) break;
        // "\r\n" counts as one line end: in "7\r\n12" the break is at 1 and reading resumes at 3.
        // Two "\n" in a row give an empty line, which still uses up one of the three.
        at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    ReadNumber(lines[0], manifest.id);
    manifest.versionLine = lines[1];
    // Without a comma, substr takes the whole line as the version and the many-version keeps its
    // default.
    const size_t comma = lines[1].find(',');
    ReadNumber(lines[1].substr(0, comma), manifest.version);
    if (comma != std::string::npos) manifest.manyVersion = TextToManyVersion(HTTPText::Bytes(lines[1].substr(comma + 1)));
    manifest.gatherURL = lines[2];
    return manifest;
}

void ProcessMirrorArchive(const FileLocation& archive, const GatherOptionsManager& options, GatherState& state,
                          URLToGatherIDMap& map, const UnixPlatform::Event&)
{
    // Ownership is checked before any byte of the archive is unpacked.
    CheckArchiveOwner(archive);
    const TemporaryDirectoryLocation unpacked(options.GetUnpackLocation());
    ReadArchive(archive, unpacked, UnpackLimit(archive));
    const ArchiveManifest manifest = ReadArchiveManifest(ReadWholeFile(unpacked.Child(U8("Manifest"))));
    if (manifest.gatherURL.empty()) throw UnableToGenerateSiteID();
    VerifyArchiveContent(unpacked, manifest);
    const URL url(Ref(manifest.gatherURL));
    // The folder and the records go by the ID from this map, not by the one in the manifest's
    // first line.
    const uint32_t id = map.GetOrAddID(url);
    if (id == 0) throw UnableToGenerateSiteID();
    const FileLocation content = options.GetContentLocation();
    const FileLocation folder = MakeMirroredSiteLocation(content, id, manifest.version, ManyVersion());
    // The folder's lock is taken before the state is consulted, so the decision to install and the
    // copying both happen under it.
    MirrorDirectoryLockToken lock;
    lock.AcquireLock(folder);

    // With version 5 current, an archive of 6 is installed, one of 5 only if the last gather
    // failed, and one of 4 is not. HasSite comes first, so an unknown site is not asked for a
    // version.
    const bool install = !state.HasSite(url) || state.GetCurrentVersionOfSite(url, Requester()) < manifest.version ||
                         (state.GetCurrentVersionOfSite(url, Requester()) == manifest.version &&
                          state.GetStatus(url, Requester()).status == GatherMirrorStatus::GatherFailed);
    if (!install) {
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << Ref("Archive for site: " + manifest.gatherURL + " version: " +
                                                         std::to_string(manifest.version) + " not processed.");
        return;
    }
    // A new site gets its record first, so that it can be marked busy and the outcome recorded.
    state.GetOrInitializeStatus(url);
    // This refusal is recorded and thrown outside the try block below, so it is not recorded a
    // second time there.
    if (!state.LockSiteForGather(id)) {
        const std::string message = "The site is being gathered: archive of version " +
                                    std::to_string(manifest.version) + " not installed.";
        state.FailedSiteGather(id, VersionOrCRC(), Ref(message), Requester());
        throw ExceptionPL(Ref(message));
    }
    // The site is now marked as being gathered, so a failure in here must be recorded before it is
    // passed on to the caller.
    try {
        // If looking up the folder throws, an empty item stands for it; its location differs from
        // the folder, which leads to the branch that creates it.
        const FileItem existing = [&folder] {
            try {
                return FileItem(folder);
            } catch (const std::exception&) {
                return FileItem();
            }
        }();
        if (existing.Location() != folder) {
            ForceDirectoryExistence(folder, DirectoryCreatingInfo{0777});
        } else {
            // Plain files of an earlier attempt at this version are removed first, so that
            // leftovers do not mix with the new content.
            for (FileLoop loop(folder, U8("*"), true); loop.Unfinished(); ++loop)
                if (IsPlainFile(*loop)) DeleteFile(loop->Location());
        }
        CopyDirectoryContents(unpacked, folder);
        SyncFolderFiles(folder);
        // Old versions are removed before success is recorded, so an exception here still ends as
        // a failed gather.
        RemoveExpiredSiteVersions(content, id, manifest.version, options.GetNumVersionsToServe());
        // Success comes last because it makes this folder the site's recorded version; by then its
        // files are copied and synced.
        state.SuccessfulSiteGather(id, U8("Successfully unpacked archived site."), manifest.version,
                                   manifest.manyVersion, VersionOrCRC(), folder);
    } catch (const std::exception&) {
        state.FailedSiteGather(id, VersionOrCRC(), MakeDiagnosticMessage().Ref(), Requester());
        throw;
    }
}
