#pragma once

// Files that outlive one gather. GatherFileListingCache is a site's folder ("manydirlists_<site>") of cached
// file lists and their companions, named by the SHA-1 of the many-version's text (H):
//   "__mdirlist_H", "__mdirlistc_H", "__fullsite_H", "__diffsite_Ha_to_Hb", "__alldiffs_H".
// GatherSHA1Cache is the content store shared by all sites: site files under their hash-addressed name or
// "<hex digest>.<algorithm>". Its clean-up is the listing cache's: after a many-version gather the old
// lists, the cached files no list names any more and the old "manymirror_" folders go.
// Nothing here locks: each site has its own folder, and the shared store is only ever filled by rename, so
// a reader never sees a half-copied entry.

#include <cstdint>
#include <set>

#include "core/ManyVersion.h"
#include "platform/FileLocation.h"
#include "site/STDFileItem.h"

class GatherOptionsManager;

class GatherFileListingCache {
public:
    GatherFileListingCache(const FileLocation& directory, const GatherOptionsManager& options)
        : m_directory(directory), m_options(options) {}

    FileLocation FileListLocation(ConstManyVersionRef version) const;
    FileLocation CompressedFileListLocation(ConstManyVersionRef version) const;
    FileLocation FullSiteLocation(ConstManyVersionRef version) const;
    FileLocation DiffSiteLocation(ConstManyVersionRef from, ConstManyVersionRef to) const;
    FileLocation AllDiffsLocation(ConstManyVersionRef version) const;

    // Keeps the lists of the greatest `versionsToKeep` many-versions with every file naming them and their
    // mirror folders; deletes the rest of the folder's plain files.
    void Cleanup(const FileLocation& contentFolder, uint32_t siteID, uint32_t versionsToKeep) const;
    // Deletes every plain file of the folder.
    void CleanupCorrupted() const;

private:
    FileLocation Named(const char* prefix, ConstManyVersionRef version) const;

    FileLocation m_directory;
    const GatherOptionsManager& m_options;
};

class GatherSHA1Cache {
public:
    explicit GatherSHA1Cache(const FileLocation& directory) : m_directory(directory) {}

    // Where the cached copy of the entry is or would be: its hash-addressed name, unless only a file named
    // by one of its further (allowed) hashes exists.
    FileLocation Lookup(const STDFileItem& item) const;
    // Copies the folder's plain files (not "__" names, but "__maillist") in under one digest name per
    // allowed signature algorithm; an existing entry is never replaced.
    void AddFiles(const FileLocation& folder) const;
    void Cleanup() const {}

private:
    FileLocation m_directory;
};

// The shared store's files that no cached file list of any site and no "qvsites" "__sdirlist" names.
void DeleteUnreferencedCacheFiles(const FileLocation& contentFolder, const GatherOptionsManager& options);
// The site's "manymirror_<site>_" folders not in the set.
void DeleteOldManyMirrorDirectories(const FileLocation& contentFolder, uint32_t siteID,
                                    const std::set<FileLocation>& keep);
