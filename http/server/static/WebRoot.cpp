/*
 * Opens files below a root directory in two ways. Open must succeed first: it keeps the descriptor
 * OpenBeneath starts from and the resolved path Holds compares with. OpenBeneath lets the kernel
 * confine the lookup, while Holds judges a descriptor that was opened by other means.
 */
#include "http/server/static/WebRoot.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace {

std::string ResolvedRoot(const FileLocation& root)
{
    char base[PATH_MAX];
    if (!::realpath(root.LibPath().c_str(), base)) return std::string();
    std::string b(base);
    if (b.size() > 1 && b.back() == '/') b.pop_back();
    return b;
}

}  // namespace

WebRoot::~WebRoot()
{
    if (m_descriptor != -1) ::close(m_descriptor);
}

bool WebRoot::Open()
{
    if (m_descriptor == -1) {
        m_descriptor = ::open(m_root.LibPath().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        m_resolved = ResolvedRoot(m_root);
    }
    return m_descriptor != -1;
}

int WebRoot::OpenBeneath(const std::string& relative)
{
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, m_descriptor, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    // Remembered for the life of the object, since a running kernel does not gain the call.
    if (fd < 0 && errno == ENOSYS) m_noOpenBeneath = true;
    return static_cast<int>(fd);
}

bool WebRoot::Holds(int descriptor) const
{
    const std::string& root = m_resolved;
    // Without a resolved root nothing can be shown to lie inside it, so the answer is no.
    if (root.empty()) return false;
    char link[40] = "/proc/self/fd/";
    *std::to_chars(link + 14, link + sizeof link - 1, descriptor).ptr = '\0';
    char resolved[PATH_MAX];
    const ssize_t n = ::readlink(link, resolved, sizeof resolved - 1);
    if (n <= 0) return false;
    const std::size_t length = static_cast<std::size_t>(n);
    if (root == "/" || (length == root.size() && root.compare(0, length, resolved, length) == 0)) return true;
    // The byte after the prefix must be a slash: with the root /srv/www, /srv/www/a.css passes,
    // but /srv/www2/a.css, which shares the first eight characters, does not.
    return length > root.size() && root.compare(0, root.size(), resolved, root.size()) == 0 &&
           resolved[root.size()] == '/';
}
