#pragma once

// FileChangeWatch: the process's one watch of files and folders through kernel file notifications, so that what
// is looked at again and again (the settings files, the deployment masthead, the download cache folder) costs one
// poll of the notifications instead of a path walk per file.
//
// A path is watched through notifications on its directory and on every directory above it (each for the one name
// below it), and through the process's mount table: whatever replaces, moves, removes, writes, truncates or touches
// the file, or replaces a directory on its way, or mounts anything anywhere, gives the path a new mark. A mark is
// taken after every notification made so far, so a change whose call returned before it is seen.
//
// Notifications do not see everything: a file written through a hard link in another directory, or through the
// source of a bind mount, is notified in that other directory only. So each watched path is also examined (one
// status call) at least once a second while it is asked for, and a status that differs from the one before gives
// the path a new mark: whatever the notifications say, a change is seen within a second.
//
// A path that cannot be watched so (no notifications, a symbolic link or a relative step on the way, a file system
// whose changes may come from another machine, a file that is itself a mount point, which notifies nothing in its
// directory) has the mark 0: its user examines it at every use. After a mount or unmount every path is judged
// again.
//
// Marks are unique over all paths and only grow: a caller that examined the file after getting mark M may trust
// that examination for as long as the path's mark is M.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FileChangeWatch {

// The marks of the paths now, after one poll of the notifications (0 for an empty path and for one that is not
// watched). Any thread.
void Marks(const std::string* paths, size_t count, uint64_t* marks);

inline uint64_t Mark(const std::string& path)
{
    uint64_t mark = 0;
    Marks(&path, 1, &mark);
    return mark;
}

// What the watch has done, process-wide: polls of the notifications, looks that stood on another's poll
// (SharedPolls), status calls of the once-a-second bound, and how many of those found a change no notification had
// reported.
struct Counts {
    uint64_t polls = 0;
    uint64_t sharedPolls = 0;
    uint64_t statusLooks = 0;
    uint64_t foundByStatus = 0;
};
Counts CountsNow();

inline uint64_t Polls() { return CountsNow().polls; }

// The watch's clock (CLOCK_MONOTONIC, nanoseconds), for the moments SharedPolls takes.
int64_t Moment();

// While it lives, this thread's looks (Marks, FolderEntries::Changes) may stand on the last poll of the
// notifications, whichever thread made it, instead of making one: when that poll began after `askedAt` and less
// than kSharedPollNanoseconds ago. `askedAt` is a Moment taken once the question being answered was asked (a
// request read), so every change whose call returned before the question is still seen, and questions asked
// together share one poll. Outside any such scope a thread polls at every look. Scopes nest; the innermost holds.
constexpr int64_t kSharedPollNanoseconds = 10000000;
class SharedPolls {
public:
    explicit SharedPolls(int64_t askedAt);
    ~SharedPolls();
    SharedPolls(const SharedPolls&) = delete;
    SharedPolls& operator=(const SharedPolls&) = delete;

private:
    const int64_t m_outer;
};

// One folder's entries, followed for one user: the names created, removed or moved in or out since the last
// question. The folder and its way are watched as a file's are (a folder replaced, moved, removed or mounted over
// loses the names, and so does one the once-a-second status finds to be another folder). Any thread; each object
// is asked by one at a time.
class FolderEntries {
public:
    // The folder's path in the system's encoding; an empty path watches nothing.
    explicit FolderEntries(std::string folder);
    ~FolderEntries();
    FolderEntries(const FolderEntries&) = delete;
    FolderEntries& operator=(const FolderEntries&) = delete;

    enum class Report {
        followed,   // the names reported since the last question were appended
        fresh,      // followed from now on; what happened before is unknown (the first question, or the folder lost)
        unwatched,  // no watch could be made: any name may change at any time
    };
    // After one poll of the notifications.
    Report Changes(std::vector<std::string>& names);

    struct Pending;

private:
    const std::string m_folder;
    Pending* const m_pending;  // owned by the watch's table while it lives
};

}  // namespace FileChangeWatch
