#include "platform/FileChangeWatch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

namespace {

// What a directory on the way to a file reports: its entries appearing, going, moving or changing their
// attributes (the name is compared by the hook), and the directory itself going.
constexpr uint32_t kWayMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                              IN_MOVE_SELF;
// The file's own directory also reports writes to its entries.
constexpr uint32_t kFileDirectoryMask = kWayMask | IN_MODIFY | IN_CLOSE_WRITE;
// A followed folder reports its entries coming and going.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Events that concern every hook of a watch, whatever name they carry.
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// How long a path's last status call stands before the next look makes another, whatever the notifications said.
constexpr int64_t kStatusBoundMicroseconds = 1000000;
// Names a folder's user has not taken yet beyond which they are dropped and the user told to look at all.
constexpr size_t kMaxPendingNames = 65536;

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

// The Moment the current thread's question was asked (SharedPolls); 0 outside any.
thread_local int64_t tAskedAt = 0;

int64_t CoarseMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// What a status call says of a path: for a file everything a change moves, for a folder which folder it is (its
// entries are followed by name).
struct Status {
    bool present = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modified = 0;  // nanoseconds
    int64_t changed = 0;   // nanoseconds
    int64_t size = 0;
    uint32_t mode = 0;

    bool operator==(const Status& other) const
    {
        return present == other.present && device == other.device && inode == other.inode &&
               modified == other.modified && changed == other.changed && size == other.size && mode == other.mode;
    }
};

Status StatusOf(const std::string& path, bool folder)
{
    Status status;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return status;
    status.present = true;
    status.device = info.st_dev;
    status.inode = info.st_ino;
    if (folder) return status;
    status.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    status.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    status.size = info.st_size;
    status.mode = info.st_mode;
    return status;
}

// Whether the path is the root of a mount (a file or folder bind-mounted onto its place): its changes are notified
// to the watches of the mounted tree, not to its directory here.
bool IsMountRoot(const std::string& path, const std::string& directory)
{
    struct statx info;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &info) != 0) return false;
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // A kernel that does not tell: a mount from another device at least shows in the device numbers.
    struct stat above;
    return ::stat(directory.c_str(), &above) == 0 &&
           (info.stx_dev_major != major(above.st_dev) || info.stx_dev_minor != minor(above.st_dev));
}

}  // namespace

namespace FileChangeWatch {

struct FolderEntries::Pending {
    bool lost = true;  // nothing reported yet: the user starts from nothing known
    std::vector<std::string> names;

    void Lose()
    {
        lost = true;
        names.clear();
    }
};

}  // namespace FileChangeWatch

namespace {

using Pending = FileChangeWatch::FolderEntries::Pending;

struct Entry {
    bool folder = false;
    uint64_t mark = 0;
    bool watchable = true;
    bool hooked = false;  // false: the watches are set again (and the mark renewed) at the next look
    std::vector<int> watches;
    Status status;         // at the last status call, made after the watches were set
    int64_t statusAt = 0;  // CoarseMicroseconds
    std::vector<Pending*> users;  // a folder's
};

struct Hook {
    Entry* entry;
    std::string name;  // the entry of the watched directory on the way; empty: a followed folder's every entry
};

struct Watch {
    std::mutex mutex;
    bool started = false;
    bool forked = false;  // in a child of the process that started it: its notifications are the parent's
    int notifications = -1;
    int mounts = -1;
    uint64_t lastMark = 0;
    int64_t lastPoll = 0;  // the Moment the last poll began
    FileChangeWatch::Counts counts;
    std::unordered_map<std::string, Entry> files;    // nodes stay put: hooks point at them
    std::unordered_map<std::string, Entry> folders;  // likewise
    std::unordered_map<int, std::vector<Hook>> hooks;
};

Watch& TheWatch()
{
    // Never destroyed: threads still reading settings while the process exits find it whole.
    static Watch* const watch = new Watch();
    return *watch;
}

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
    for (Pending* user : entry.users) user->Lose();
}

// After a mount or unmount, or when the notifications are lost: every path is hooked and judged again.
void ChangedAll(Watch& watch)
{
    for (auto* table : {&watch.files, &watch.folders})
        for (auto& entry : *table) {
            Unhook(watch, entry.second);
            entry.second.watchable = true;
        }
}

// Watches every directory from the root down to the path's own, as far as they exist, and a followed folder
// itself. False when the path cannot be watched so.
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
    for (size_t i = 0; i <= names.size(); ++i) {
        const bool inside = i == names.size();  // the followed folder itself
        if (inside && !entry.folder) break;
        const bool last = i + 1 == names.size();
        const uint32_t mask = inside ? kFolderMask : last && !entry.folder ? kFileDirectoryMask : kWayMask;
        const int wd = ::inotify_add_watch(watch.notifications, directory.c_str(),
                                           mask | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD);
        if (wd < 0) {
            const int error = errno;
            struct stat info;
            // A directory missing on the way: the one above reports its coming. A link on the way: not watched.
            if (error == ENOENT) return true;
            if (error == ENOTDIR && ::lstat(directory.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) return true;
            return false;
        }
        if (!IsLocalFileSystem(directory.c_str())) return false;
        watch.hooks[wd].push_back(Hook{&entry, inside ? std::string() : names[i]});
        entry.watches.push_back(wd);
        if (inside) break;
        // A folder's entries are notified to its own watch, mounted or not; a file's only to its mount's.
        if (last && !entry.folder && IsMountRoot(path, directory)) return false;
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
    watch.lastPoll = 0;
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

void Dispatch(Watch& watch, const inotify_event& event)
{
    const auto found = watch.hooks.find(event.wd);
    if (found == watch.hooks.end()) return;
    const bool self = (event.mask & kSelfEvents) != 0;
    // Copied: unhooking changes the list.
    std::vector<Entry*> changed;
    for (const Hook& hook : found->second) {
        if (self) {
            changed.push_back(hook.entry);
        } else if (event.len != 0 && hook.name.empty()) {
            const std::string name(event.name, ::strnlen(event.name, event.len));
            for (Pending* user : hook.entry->users) {
                if (user->lost) continue;
                if (user->names.size() >= kMaxPendingNames)
                    user->Lose();
                else
                    user->names.push_back(name);
            }
        } else if (event.len != 0 && std::strcmp(event.name, hook.name.c_str()) == 0) {
            changed.push_back(hook.entry);
        }
    }
    for (Entry* entry : changed) Unhook(watch, *entry);
}

// Takes every notification made so far. Called with the mutex held.
void Poll(Watch& watch)
{
    ++watch.counts.polls;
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
            if ((event->mask & IN_Q_OVERFLOW) != 0)
                ChangedAll(watch);
            else
                Dispatch(watch, *event);
        }
    }
}

// A poll, after starting the watch when this process has none yet. False without notifications.
bool Polled(Watch& watch)
{
    if (watch.forked) {
        Restart(watch);
        Start(watch);
    }
    if (!watch.started) {
        watch.started = true;
        ::pthread_atfork(&LockForFork, &UnlockInParent, &UnlockInChild);
        Start(watch);
    }
    if (watch.notifications < 0) return false;
    // A poll begun after the question was asked has taken every notification of a change made before it.
    const int64_t now = FileChangeWatch::Moment();
    if (tAskedAt != 0 && watch.lastPoll > tAskedAt && now - watch.lastPoll < FileChangeWatch::kSharedPollNanoseconds) {
        ++watch.counts.sharedPolls;
        return true;
    }
    watch.lastPoll = now;
    Poll(watch);
    return true;
}

// The entry hooked when it can be and examined when its last status call is a second old: its mark, 0 when it
// cannot be watched.
uint64_t Looked(Watch& watch, const std::string& path, Entry& entry, int64_t now)
{
    if (!entry.watchable) return 0;
    if (entry.hooked && now - entry.statusAt >= kStatusBoundMicroseconds) {
        ++watch.counts.statusLooks;
        entry.statusAt = now;
        const Status status = StatusOf(path, entry.folder);
        if (!(status == entry.status)) {
            // Changed where no notification of ours saw it: hooked afresh, with a new mark.
            ++watch.counts.foundByStatus;
            Unhook(watch, entry);
        }
    }
    if (!entry.hooked) {
        // Set before the caller looks at the file: whatever changes after this is notified, or seen by the status.
        if (!HookPath(watch, path, entry)) {
            Unhook(watch, entry);
            entry.watchable = false;
            return 0;
        }
        entry.hooked = true;
        entry.mark = ++watch.lastMark;
        entry.status = StatusOf(path, entry.folder);
        entry.statusAt = now;
    }
    return entry.mark;
}

}  // namespace

namespace FileChangeWatch {

int64_t Moment()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

SharedPolls::SharedPolls(int64_t askedAt) : m_outer(tAskedAt) { tAskedAt = askedAt; }

SharedPolls::~SharedPolls() { tAskedAt = m_outer; }

void Marks(const std::string* paths, size_t count, uint64_t* marks)
{
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    for (size_t i = 0; i < count; ++i) marks[i] = 0;
    if (!Polled(watch)) return;
    const int64_t now = CoarseMicroseconds();
    for (size_t i = 0; i < count; ++i) {
        if (paths[i].empty()) continue;
        marks[i] = Looked(watch, paths[i], watch.files[paths[i]], now);
    }
}

Counts CountsNow()
{
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    return watch.counts;
}

FolderEntries::FolderEntries(std::string folder) : m_folder(std::move(folder)), m_pending(new Pending())
{
    if (m_folder.empty()) return;
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    Entry& entry = watch.folders[m_folder];
    entry.folder = true;
    entry.users.push_back(m_pending);
}

FolderEntries::~FolderEntries()
{
    if (!m_folder.empty()) {
        Watch& watch = TheWatch();
        std::lock_guard<std::mutex> lock(watch.mutex);
        Entry& entry = watch.folders[m_folder];
        entry.users.erase(std::remove(entry.users.begin(), entry.users.end(), m_pending), entry.users.end());
        // Kept hooked while another user follows the folder; else its watches go with it.
        if (entry.users.empty()) {
            Unhook(watch, entry);
            watch.folders.erase(m_folder);
        }
    }
    delete m_pending;
}

FolderEntries::Report FolderEntries::Changes(std::vector<std::string>& names)
{
    if (m_folder.empty()) return Report::unwatched;
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    if (!Polled(watch)) return Report::unwatched;
    Entry& entry = watch.folders[m_folder];
    const bool trusted = !m_pending->lost;
    const uint64_t mark = Looked(watch, m_folder, entry, CoarseMicroseconds());
    if (mark == 0) {
        m_pending->Lose();
        return Report::unwatched;
    }
    if (!trusted || m_pending->lost) {
        // Hooked now: what it reports from here on holds for the folder as it is now.
        m_pending->lost = false;
        m_pending->names.clear();
        return Report::fresh;
    }
    names.insert(names.end(), m_pending->names.begin(), m_pending->names.end());
    m_pending->names.clear();
    return Report::followed;
}

}  // namespace FileChangeWatch
