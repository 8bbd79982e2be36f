#include "site/SiteFileTarget.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/FileOperations.h"

void RequireNoLinkBelow(const FileLocation& folder, const FileLocation& location)
{
    const ConstData base = folder.Bytes();
    const ConstData whole = location.Bytes();
    if (!whole.StartsWith(base) || whole.Length() <= base.Length())
        return;
    const std::string path(whole.Chars(), whole.Length());
    for (size_t end = base.Length() + 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/')
            continue;
        struct stat st;
        if (::lstat(path.substr(0, end).c_str(), &st) != 0)
            return;
        if (S_ISLNK(st.st_mode))
            throw SymbolicLinkInSiteFolder();
    }
}

namespace {

const FileLocation& CheckedTarget(const FileLocation& folder, const FileLocation& target)
{
    RequireNoLinkBelow(folder, target);
    return target;
}

}  // namespace

SiteFileTarget::SiteFileTarget(const FileLocation& folder, const FileLocation& target)
    : m_target(target), m_temporary(CheckedTarget(folder, target).Parent())
{
}

void SiteFileTarget::Commit()
{
    UnixPlatform::Chmod(m_temporary, 0666 & ~static_cast<uint32_t>(ProcessUmask()));
    m_temporary.CommitReplacing(m_target);
}
