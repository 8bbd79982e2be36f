#pragma once
// Writing one file named by received content (an archive record, a difference record) inside a site
// folder. The name has already gone through MakeSafeSubLocation; on top of that no existing component
// below the folder may be a symbolic link, so nothing is written or read through a link planted there.
// The content goes to a temporary file beside the target, which replaces the target only on Commit: a
// failure part-way leaves no partial target behind.

#include "core/DebuggableException.h"
#include "platform/FileLocation.h"
#include "platform/FileWriting.h"
#include "platform/TemporaryFiles.h"

// A location inside a site folder passes through a symbolic link.
class SymbolicLinkInSiteFolder : public DebuggableException {};

// Throws SymbolicLinkInSiteFolder when a component of the location below the folder (the location itself
// included) is a symbolic link. Components that do not exist end the check.
void RequireNoLinkBelow(const FileLocation& folder, const FileLocation& location);

class SiteFileTarget {
public:
    SiteFileTarget(const FileLocation& folder, const FileLocation& target);
    SiteFileTarget(const SiteFileTarget&) = delete;
    SiteFileTarget& operator=(const SiteFileTarget&) = delete;

    FileWritingPath& Path() { return m_temporary.Path(); }
    const FileLocation& Target() const { return m_target; }
    // Moves the written file over the target, with the mode a newly created file would have.
    void Commit();
    // Deletes the written file; the target is untouched.
    void Abandon() { m_temporary.Abandon(); }

private:
    FileLocation m_target;
    TemporaryFile m_temporary;
};
