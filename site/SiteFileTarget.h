#pragma once
// Writing one file named by received content (an archive record, a difference record) inside a site
// folder. The name has already gone through MakeSafeSubLocation; on top of that no existing component
// below the folder may be a symbolic link, so nothing is written or read through a link planted there.
// The content goes to a file without a name in the target's folder (O_TMPFILE; where the file system has
// none, a temporary file beside the target), which becomes the target only on Commit: a failure part-way
// leaves no partial target behind, and the target appears whole. A folder at the target is refused at once
// (DirectoryFoundError), before anything is written. CommitUnsynced leaves forcing it to disk to the caller
// (SiteFileSync), so that many files can be made durable together.

#include "core/DebuggableException.h"
#include "platform/FileLocation.h"
#include "platform/FileWriting.h"
#include "platform/TemporaryFiles.h"
#include "text/time/Instant.h"

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

// A location inside a site folder passes through a symbolic link.
class SymbolicLinkInSiteFolder : public DebuggableException {};

// Throws SymbolicLinkInSiteFolder when a component of the location below the folder (the location itself
// included) is a symbolic link. Components that do not exist end the check.
void RequireNoLinkBelow(const FileLocation& folder, const FileLocation& location);

// The mode a newly created file gets under the process's file mode mask.
mode_t NewSiteFileMode();

class SiteFileTarget {
public:
    SiteFileTarget(const FileLocation& folder, const FileLocation& target);
    // newFileMode: the mode the target gets, as NewSiteFileMode gives it (a caller writing many files asks once).
    SiteFileTarget(const FileLocation& folder, const FileLocation& target, mode_t newFileMode);
    SiteFileTarget(const SiteFileTarget&) = delete;
    SiteFileTarget& operator=(const SiteFileTarget&) = delete;

    ~SiteFileTarget();

    FileWritingPath& Path() { return m_path; }
    // The target's modification time once moved (whole seconds, the access time kept); after writing, before
    // the commit.
    void SetModificationTime(Instant instant);
    const FileLocation& Target() const { return m_target; }
    // Forces the written file to disk and moves it over the target, with the mode a newly created file would
    // have, then forces the target's directory to disk.
    void Commit();
    // The same move without forcing anything to disk: until the caller's SiteFileSync::Sync returns, a crash
    // may leave the target short or missing.
    void CommitUnsynced();
    // Deletes the written file; the target is untouched.
    void Abandon();

private:
    void MoveIntoPlace();
    // A temporary name beside the target: a new file opened there, or the open unnamed file linked there.
    void OpenNamedTemporary(bool linkUnnamed);

    FileLocation m_target;
    FileLocation m_temporary;  // empty while the file has no name
    mode_t m_mode;
    FileWritingPath m_path;
    bool m_finished = false;
};

// Files committed unsynced, made durable together: the file systems holding their folders are synchronised
// once each (syncfs: data, inodes and directory entries alike) instead of once per file.
class SiteFileSync {
public:
    void Add(const FileLocation& file);
    // Throws the file error of the first file or directory that cannot be forced to disk.
    void Sync();

private:
    std::vector<FileLocation> m_directories;
    std::set<std::string> m_directoryPaths;
};
