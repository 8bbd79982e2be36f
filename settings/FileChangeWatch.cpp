#include "settings/FileChangeWatch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// What a directory on the way to a file reports: its entries appearing, going, moving or changing their
// attributes (the name is compared by the hook), and the directory itself going.
constexpr uint32_t kWayMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                              IN_MOVE_SELF;
// The file's own directory also reports writes to its entries.
constexpr uint32_t kFileDirectoryMask = kWayMask | IN_MODIFY | IN_CLOSE_WRITE;
// Events that concern every hook of a watch, whatever name they carry.
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// File systems whose every change is made through this machine's kernel, and so notified.
bool IsLocalFileSystem(const char* directory)
{
    struct statfs info;
    if (::statfs(directory, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0x2fc12fc1UL:  // zfs
        return true;
    default:
        return false;
    }
}

struct Entry {
    uint64_t mark = 0;
    bool watchable = true;
    bool hooked = false;  // false: the watches are set again (and the mark renewed) at the next Marks
    std::vector<int> watches;
};

struct Hook {
    Entry* entry;
    std::string name;  // the entry of the watched directory on the way to the file
};

struct Watch {
    std::mutex mutex;
    bool started = false;
    bool forked = false;  // in a child of the process that started it: its notifications are the parent's
    int notifications = -1;
    int mounts = -1;
    uint64_t lastMark = 0;
    std::unordered_map<std::string, Entry> entries;  // nodes stay put: hooks point at them
    std::unordered_map<int, std::vector<Hook>> hooks;
};

Watch& TheWatch()
{
    // Never destroyed: threads still reading settings while the process exits find it whole.
    static Watch* const watch = new Watch();
    return *watch;
}

std::atomic<uint64_t> polls{0};

// How long a span trusts its poll: as long as a settings read scope trusts its examination of the files.
constexpr int64_t kSpanTrustMicroseconds = 1000000;

int64_t CoarseMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

struct ThreadSpan {
    int depth = 0;
    bool polled = false;
    int64_t polledAt = 0;  // CoarseMicroseconds, taken before the poll
};

thread_local ThreadSpan tSpan;

void Unhook(Watch& watch, Entry& entry)
{
    for (const int wd : entry.watches) {
        const auto found = watch.hooks.find(wd);
        if (found == watch.hooks.end()) continue;
        std::vector<Hook>& list = found->second;
        for (size_t i = 0; i < list.size();) {
            if (list[i].entry == &entry) {
                list[i] = list.back();
                list.pop_back();
            } else {
                ++i;
            }
        }
        if (list.empty()) watch.hooks.erase(found);
    }
    entry.watches.clear();
    entry.hooked = false;
}

void ChangedAll(Watch& watch)
{
    for (auto& entry : watch.entries) Unhook(watch, entry.second);
}

// Watches every directory from the root down to the file's, as far as they exist. False when the path cannot be
// watched so.
bool HookPath(Watch& watch, const std::string& path, Entry& entry)
{
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    std::vector<std::string> names;
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        names.push_back(name);
        start = end + 1;
    }
    std::string directory = "/";
    for (size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        const int wd = ::inotify_add_watch(watch.notifications, directory.c_str(),
                                           (last ? kFileDirectoryMask : kWayMask) | IN_ONLYDIR | IN_DONT_FOLLOW |
                                               IN_MASK_ADD);
        if (wd < 0) {
            const int error = errno;
            struct stat info;
            // A directory missing on the way: the one above reports its coming. A link on the way: not watched.
            if (error == ENOENT) return true;
            if (error == ENOTDIR && ::lstat(directory.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) return true;
            return false;
        }
        if (!IsLocalFileSystem(directory.c_str())) return false;
        watch.hooks[wd].push_back(Hook{&entry, names[i]});
        entry.watches.push_back(wd);
        if (directory.size() > 1) directory += '/';
        directory += names[i];
    }
    // The file itself a link: its target's changes are notified elsewhere.
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return false;
    return true;
}

// A child forked without exec shares the parent's notification queue: what one takes the other would never see.
// The child starts a watch of its own at its first look.
void LockForFork() { TheWatch().mutex.lock(); }
void UnlockInParent() { TheWatch().mutex.unlock(); }
void UnlockInChild()
{
    TheWatch().forked = true;
    TheWatch().mutex.unlock();
}

void Restart(Watch& watch)
{
    watch.forked = false;
    ChangedAll(watch);
    watch.hooks.clear();
    if (watch.notifications >= 0) ::close(watch.notifications);
    if (watch.mounts >= 0) ::close(watch.mounts);
    watch.notifications = -1;
    watch.mounts = -1;
}

bool Start(Watch& watch)
{
    watch.notifications = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.notifications < 0) return false;
    // The mount table polls as changed after any mount or unmount in this namespace.
    watch.mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (watch.mounts < 0) {
        ::close(watch.notifications);
        watch.notifications = -1;
        return false;
    }
    return true;
}

// Takes every notification made so far. Called with the mutex held.
void Poll(Watch& watch)
{
    polls.fetch_add(1, std::memory_order_relaxed);
    pollfd fds[2] = {{watch.notifications, POLLIN, 0}, {watch.mounts, POLLPRI, 0}};
    int ready = 0;
    do {
        ready = ::poll(fds, 2, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0 || (fds[1].revents & (POLLPRI | POLLERR)) != 0 || (fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
        ChangedAll(watch);
        if (ready < 0 || (fds[0].revents & (POLLIN | POLLERR)) == 0) return;
    }
    if ((fds[0].revents & POLLIN) == 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(watch.notifications, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Anything but "nothing more": what was pending is unknown.
            if (n == 0 || errno != EAGAIN) ChangedAll(watch);
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                ChangedAll(watch);
                continue;
            }
            const auto found = watch.hooks.find(event->wd);
            if (found == watch.hooks.end()) continue;
            const bool self = (event->mask & kSelfEvents) != 0;
            // Copied: unhooking changes the list.
            std::vector<Entry*> changed;
            for (const Hook& hook : found->second)
                if (self || (event->len != 0 && std::strcmp(event->name, hook.name.c_str()) == 0))
                    changed.push_back(hook.entry);
            for (Entry* entry : changed) Unhook(watch, *entry);
        }
    }
}

}  // namespace

namespace FileChangeWatch {

void Marks(const std::string* paths, size_t count, uint64_t* marks)
{
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    if (watch.forked) {
        Restart(watch);
        Start(watch);
    }
    if (!watch.started) {
        watch.started = true;
        ::pthread_atfork(&LockForFork, &UnlockInParent, &UnlockInChild);
        Start(watch);
    }
    for (size_t i = 0; i < count; ++i) marks[i] = 0;
    if (watch.notifications < 0) return;
    ThreadSpan& span = tSpan;
    const int64_t now = CoarseMicroseconds();
    if (span.depth == 0 || !span.polled || now - span.polledAt >= kSpanTrustMicroseconds) {
        Poll(watch);
        span.polled = span.depth > 0;
        span.polledAt = now;
    }
    for (size_t i = 0; i < count; ++i) {
        if (paths[i].empty()) continue;
        Entry& entry = watch.entries[paths[i]];
        if (!entry.watchable) continue;
        if (!entry.hooked) {
            // Set before the caller looks at the file: whatever changes after this is notified.
            if (!HookPath(watch, paths[i], entry)) {
                Unhook(watch, entry);
                entry.watchable = false;
                continue;
            }
            entry.hooked = true;
            entry.mark = ++watch.lastMark;
        }
        marks[i] = entry.mark;
    }
}

uint64_t Polls() { return polls.load(std::memory_order_relaxed); }

SharedPolls::SharedPolls() { ++tSpan.depth; }

SharedPolls::~SharedPolls()
{
    if (--tSpan.depth == 0) tSpan.polled = false;
}

}  // namespace FileChangeWatch
