#pragma once

// WebRoot: the directory static files are served from, opened once (O_PATH) so that a file is opened below
// it in one step that no ".." or symbolic link can leave (openat2 RESOLVE_BENEATH), and resolved once so
// that a file reached the exact way (links followed) can be checked to lie inside it.

#include <string>

#include "platform/FileLocation.h"

class WebRoot {
public:
    explicit WebRoot(FileLocation root) : m_root(std::move(root)) {}
    ~WebRoot();
    WebRoot(const WebRoot&) = delete;
    WebRoot& operator=(const WebRoot&) = delete;

    // Opens and resolves the root when it is not open yet (a root missing at the last request is tried
    // again). False while it cannot be opened.
    bool Open();
    // The open root, or -1.
    int Descriptor() const { return m_descriptor; }
    // Opens the relative path below the root, without blocking on special files. -1 with errno set on
    // failure; EXDEV, ELOOP and ENOSYS mean that the exact road must decide (an absolute link, a link
    // leaving the root, an old kernel). After ENOSYS, BeneathUnavailable holds: every file then takes the
    // exact road without asking again.
    int OpenBeneath(const std::string& relative);
    bool BeneathUnavailable() const { return m_noOpenBeneath; }
    // Whether the open file lies, links followed, at or below the resolved root: the kernel names the file
    // the descriptor refers to, so the check is of the very file that will be sent.
    bool Holds(int descriptor) const;

private:
    const FileLocation m_root;
    int m_descriptor = -1;
    std::string m_resolved;
    bool m_noOpenBeneath = false;
};
