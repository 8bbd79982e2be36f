/*
 * Keeps the files of many-version sites within bounds and fills the shared cache they draw on.
 * Lists, full sites and diffs carry the hash of their version in their names, while cache entries
 * are named by the digest of their content. Cleanup drops a site's files outside the window of
 * versions, then has the cache swept of entries that no list names, and last trims the mirror
 * folders. The lists on disk are the record of what is in use, so old lists must be gone before
 * the sweep reads them.
 */
#include "gather/GatherCacheFiles.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <map>
#include <vector>

#include "core/AsciiNumerals.h"
#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/ManyVersionSHA1.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "gather/GatherOptionsManager.h"
#include "gather/MirrorFolders.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "platform/MakeSafeSubLocation.h"
#include "site/ReadFileList.h"
#include "site/STDFileList.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"

namespace {

// Any failure to get the file's information counts as absence, not only a missing file.
bool Exists(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) == 0;
}

void LogDebug(const char* what, const FileLocation* location)
{
    if (!IsLogging(U8("debug"))) return;
    LogStreamHandler line(U8("debug"), U8(""));
    line << EncodingCast<UTF8>(what);
    if (location) line << location->GetDisplayPath() << U8(": ");
    line << MakeDiagnosticMessage();
}

// Orders the map in Cleanup, whose walk from the far end relies on the greatest version coming
// last.
struct ManyVersionLess {
    bool operator()(const ManyVersion& a, const ManyVersion& b) const
    {
        return ConstManyVersionRef(a) < ConstManyVersionRef(b);
    }
};

bool ContainsText(const UStringRef<UTF8>& text, const UStringRef<UTF8>& part)
{
    return EncodingCast<ConstData>(text).Contains(EncodingCast<ConstData>(part));
}

// Reads a list for its names or versions; an unreadable list counts as absent.
bool TryReadList(const FileLocation& file, STDFileList& list)
{
    // A failed read may leave the list partly filled, so it is to be used only after true.
    try {
        ReadSTDFileList(file, 0, list);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The algorithm is part of the name, so digests of different algorithms cannot collide. Lookup and
// AddFiles both build names here and find each other's entries only while the form stays the same.
AutoUString<UTF8> DigestName(const OpenSSLHashValue& hash)
{
    AutoUString<UTF8> name = hash.AsHexUString();
    name += U8(".");
    name += hash.GetAlgorithmName().Ref();
    return name;
}

// A name no site file has: the entry appears under its real name only whole.
FileLocation TemporarySibling(const FileLocation& target)
{
    // The process ID separates processes and the atomic counter separates threads. In process 812
    // the second call for "x" gives ".adding_812_2_x". It lies in the target's own folder, so the
    // later move stays within one directory.
    static std::atomic<uint32_t> counter{0};
    AutoUString<UTF8> name = MakeUString(U8(".adding_"));
    name += EncodingCast<UTF8>(ConstData(MakeAsciiDecimalNumeral(static_cast<uint32_t>(::getpid()))));
    name += U8("_");
    name += EncodingCast<UTF8>(ConstData(MakeAsciiDecimalNumeral(++counter)));
    name += U8("_");
    name += target.Name().NameURef();
    return target.Parent().Child(name);
}

}  // namespace

FileLocation GatherFileListingCache::Named(const char* prefix, ConstManyVersionRef version) const
{
    AutoUString<UTF8> name = MakeUString(EncodingCast<UTF8>(prefix));
    name += ManyVersionToSHA1(version).Ref();
    return m_directory.Child(name);
}

FileLocation GatherFileListingCache::FileListLocation(ConstManyVersionRef version) const
{
    return Named("__mdirlist_", version);
}

FileLocation GatherFileListingCache::CompressedFileListLocation(ConstManyVersionRef version) const
{
    // The "c" before the underscore matters: Cleanup looks for "__mdirlist_", which this name does
    // not contain, so a compressed list is not parsed as a plain one.
    return Named("__mdirlistc_", version);
}

FileLocation GatherFileListingCache::FullSiteLocation(ConstManyVersionRef version) const
{
    return Named("__fullsite_", version);
}

FileLocation GatherFileListingCache::DiffSiteLocation(ConstManyVersionRef from, ConstManyVersionRef to) const
{
    // Carries both hashes, so Cleanup keeps a diff as long as either of its two versions is kept.
    AutoUString<UTF8> name = MakeUString(U8("__diffsite_"));
    name += ManyVersionToSHA1(from).Ref();
    name += U8("_to_");
    name += ManyVersionToSHA1(to).Ref();
    return m_directory.Child(name);
}

FileLocation GatherFileListingCache::AllDiffsLocation(ConstManyVersionRef version) const
{
    return Named("__alldiffs_", version);
}

void GatherFileListingCache::Cleanup(const FileLocation& contentFolder, uint32_t siteID,
                                     uint32_t versionsToKeep) const
{
    // The names are collected first, so nothing is deleted while the folder is being walked, and
    // files that arrive later are left alone.
    std::vector<FileLocation> files;
    for (FileLoop loop(m_directory, U8(""), true); loop.Unfinished(); ++loop)
        if (loop->IsFile()) files.push_back(loop->Location());

    std::map<ManyVersion, uint32_t, ManyVersionLess> lists;
    for (const FileLocation& file : files) {
        if (!ContainsText(file.Name().NameURef(), U8("__mdirlist_"))) continue;
        STDFileList list(keepAllKnownTypes);
        if (TryReadList(file, list)) lists[list.sourceVersions] = list.version;
    }

    std::set<FileLocation> keepFolders;
    uint32_t taken = 0;
    // Walks from the greatest version down. With versions A, B and C and a count of 2, C and B are
    // kept: files naming only A remain for deletion, while the diff from A to B stays. A count of
    // 0 keeps none.
    for (auto it = lists.rbegin(); it != lists.rend() && taken < versionsToKeep; ++it, ++taken) {
        keepFolders.insert(MakeMirroredSiteLocation(contentFolder, siteID, it->second, it->first));
        const AutoUString<UTF8> hash = ManyVersionToSHA1(it->first);
        std::vector<FileLocation> rest;
        for (const FileLocation& file : files)
            if (!ContainsText(file.Name().NameURef(), hash.Ref())) rest.push_back(file);
        // After each pass files holds only those that name no kept version so far; what is left at
        // the end is deleted.
        files.swap(rest);
    }

    for (const FileLocation& file : files) {
        try {
            ForceNonexistence(file);
        } catch (const std::exception&) {
            LogDebug("Cleanup: error deleting ", &file);
        }
    }
    // The sweep reads the lists of all sites, so it runs only if this site had files to drop, and
    // only after they were deleted.
    if (!files.empty()) {
        try {
            DeleteUnreferencedCacheFiles(contentFolder, m_options);
        } catch (const std::exception&) {
            LogDebug("DeleteUnreferencedCacheFiles error: ", nullptr);
        }
    }
    DeleteOldManyMirrorDirectories(contentFolder, siteID, keepFolders);
}

// Empties the folder of files but leaves subfolders. A file that cannot be deleted is logged and
// does not stop the others.
void GatherFileListingCache::CleanupCorrupted() const
{
    for (FileLoop loop(m_directory, U8(""), true); loop.Unfinished(); ++loop) {
        if (!loop->IsFile()) continue;
        const FileLocation file = loop->Location();
        try {
            ForceNonexistence(file);
        } catch (const std::exception&) {
            LogDebug("CleanupCorrupted: error deleting ", &file);
        }
    }
}

void DeleteUnreferencedCacheFiles(const FileLocation& contentFolder, const GatherOptionsManager& options)
{
    // The cache is shared between sites, so the lists of all of them are gathered first: an entry
    // one site has dropped may still be named by another.
    std::vector<FileLocation> lists;
    for (FileLoop sites(contentFolder, U8(""), true); sites.Unfinished(); ++sites) {
        if (!sites->IsDirectory() || !sites->Name().HasPrefix(U8("manydirlists"), true)) continue;
        for (FileLoop files(sites->Location(), U8(""), true); files.Unfinished(); ++files)
            if (files->Name().HasPrefix(U8("__mdirlist_"), true)) lists.push_back(files->Location());
    }
    for (FileLoop sites(options.GetWWWRootLocation().Child(U8("qvsites")), U8(""), true); sites.Unfinished();
         ++sites) {
        if (!sites->IsDirectory()) continue;
        const FileLocation list = sites->Location().Child(U8("__sdirlist"));
        if (Exists(list)) lists.push_back(list);
    }

    std::set<CopiedUString<UTF8>> names;
    for (const FileLocation& file : lists) {
        STDFileList list(keepAllKnownTypes);
        if (!TryReadList(file, list)) continue;
        for (const STDFileItem& item : list.items) names.insert(item.haURLName);
    }

    for (FileLoop loop(options.GetGatherCacheLocation(), U8(""), true); loop.Unfinished(); ++loop) {
        if (!loop->IsFile()) continue;
        // A parallel gather's copy on its way in.
        if (loop->Name().HasPrefix(U8(".adding_"), false)) continue;
        // A failed deletion is not caught here and ends the sweep; Cleanup logs it and goes on to
        // the mirror folders.
        if (names.count(CopiedUString<UTF8>(loop->Name().NameURef())) == 0) DeleteFile(loop->Location());
    }
}

void DeleteOldManyMirrorDirectories(const FileLocation& contentFolder, uint32_t siteID,
                                    const std::set<FileLocation>& keep)
{
    AutoUString<UTF8> prefix = MakeUString(ManyMirrorDirectoryPrefix());
    prefix += EncodingCast<UTF8>(ConstData(MakeAsciiDecimalNumeral(siteID)));
    // The closing underscore keeps site 1 from matching the folders of site 12.
    prefix += U8("_");
    for (FileLoop loop(contentFolder, U8(""), true); loop.Unfinished(); ++loop) {
        if (!loop->IsDirectory() || !loop->Name().HasPrefix(prefix, false)) continue;
        const FileLocation folder = loop->Location();
        if (keep.count(folder)) continue;
        try {
            DeleteRecursive(folder);
        } catch (const std::exception&) {
            LogDebug("DeleteOldManyMirrorDirectories: error deleting ", &folder);
        }
    }
}

// Tries the item's own name first, then its digests in order. If nothing is there it returns the
// place where the entry would belong, so the caller must not take the result for an existing file.
FileLocation GatherSHA1Cache::Lookup(const STDFileItem& item) const
{
    // An entry without a hash-addressed name is kept under its digest names only: never the folder itself.
    FileLocation first;
    if (!item.haURLName.Ref().IsEmpty()) {
        first = MakeSafeSubLocation(m_directory, item.haURLName.Ref());
        if (Exists(first)) return first;
    }
    FileLocation byDigest;
    for (const OpenSSLHashValue& hash : item.hashes) {
        if (!hash.HasAlgorithm() || !hash.HasData()) continue;
        if (!AllowableHashAlgorithms::The().IsSignatureAlgorithm(hash)) continue;
        const FileLocation candidate = m_directory.Child(DigestName(hash));
        if (Exists(candidate)) return candidate;
        if (byDigest.IsEmpty()) byDigest = candidate;
    }
    if (!first.IsEmpty() && first.Compare(m_directory) != 0) return first;
    if (!byDigest.IsEmpty()) return byDigest;
    // Stands for an item with neither a usable name nor an accepted digest. AddFiles creates no
    // such entry, as its names are digests.
    return m_directory.Child(U8("__uncached"));
}

void GatherSHA1Cache::AddFiles(const FileLocation& folder) const
{
    const HashAlgorithms algorithms = AllowableHashAlgorithms::The().GetSignatureAlgorithms();
    for (FileLoop loop(folder, U8(""), true); loop.Unfinished(); ++loop) {
        if (!loop->IsFile()) continue;
        const FileName name = loop->Name();
        // Files starting with "__" are left out of the cache, except "__maillist".
        if (name.HasPrefix(U8("__"), false) && !(name.NameURef() == U8("__maillist"))) continue;
        // Each file is stored once per signature algorithm, so a list that knows only one of the
        // digests still finds it.
        for (const CopiedUString<UTF8>& algorithm : algorithms) {
            const int32_t nid = OpenSSLHashValue::GetAlgorithmByName(algorithm.Ref());
            HashSet hashes;
            HashFile(loop->Location(), HashAlgorithmSet(nid), hashes);
            const FileLocation target = m_directory.Child(DigestName(hashes.Get(nid)->Value()));
            if (Exists(target)) continue;
            const FileLocation temporary = TemporarySibling(target);
            try {
                CopyFile(loop->Location(), temporary);
                // The content is the digest's, so an entry that appeared meanwhile is replaced by its equal.
                ForceMoveFile(temporary, target);
            } catch (...) {
                // A failure to remove the temporary copy is swallowed, so that the caller sees the
                // exception that stopped the copy or move. Entries added before it stay in the
                // cache.
                try {
                    ForceNonexistence(temporary);
                } catch (const std::exception&) {
                }
                throw;
            }
        }
    }
}
