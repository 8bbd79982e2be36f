#include "download/CacheFolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t cChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                              IN_ONLYDIR;

}  // namespace

CacheFolderWatch::CacheFolderWatch(std::string folder) : m_folder(std::move(folder))
{
    if (!m_folder.empty())
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

CacheFolderWatch::~CacheFolderWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CacheFolderWatch::Watching()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Drain();
    return m_watch >= 0;
}

void CacheFolderWatch::Forget()
{
    m_present.clear();
    if (m_watch >= 0)
        ::inotify_rm_watch(m_fd, m_watch);  // already gone when the folder was: the error does not matter
    m_watch = -1;
    ++m_turn;
}

void CacheFolderWatch::Drain()
{
    if (m_fd < 0)
        return;
    if (m_watch < 0) {
        // Made anew (a folder deleted and made again): what it reports from now on holds for the folder now.
        m_watch = ::inotify_add_watch(m_fd, m_folder.c_str(), cChanges);
        ++m_turn;
        return;
    }
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        if (got <= 0) {
            Forget();
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            ++m_turn;
            if (event->mask & IN_Q_OVERFLOW) {
                Forget();
                continue;
            }
            // Reports of a watch dropped before (its last one says so) concern a folder no longer watched.
            if (m_watch < 0 || event->wd != m_watch)
                continue;
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                Forget();
                continue;
            }
            if (event->len != 0)
                m_present.erase(std::string(event->name, ::strnlen(event->name, event->len)));
        }
    }
}

uint64_t CacheFolderWatch::Known(const std::vector<const char*>& names, std::vector<bool>& known)
{
    known.assign(names.size(), false);
    std::lock_guard<std::mutex> lock(m_mutex);
    Drain();
    if (m_watch >= 0 && !m_present.empty()) {
        std::string key;
        for (std::size_t i = 0; i < names.size(); ++i) {
            key.assign(names[i]);
            known[i] = m_present.count(key) != 0;
        }
    }
    return m_turn;
}

void CacheFolderWatch::Confirm(const std::vector<const char*>& names, uint64_t turn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Drain();
    if (m_watch < 0 || m_turn != turn)
        return;
    for (const char* name : names)
        m_present.emplace(name);
}
