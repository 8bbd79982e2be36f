#pragma once

// FileChangeWatch: tells whether a file at a path may have changed since a moment, without a status call on it, so
// that what is looked at at every request (the settings files, the deployment masthead) costs one poll of the
// process's notifications instead of a path walk per file.
//
// A path is watched through kernel file notifications on its directory and on every directory above it (each for
// the one name below it), and through the process's mount table: whatever replaces, moves, removes, writes,
// truncates or touches the file, or replaces a directory on its way, or mounts anything anywhere, gives the path a
// new mark. A mark is taken after every notification made so far, so a change whose call returned before it is
// always seen. A path that cannot be watched so (no notifications, a symbolic link or a relative step on the way, a
// file system whose changes may come from another machine) has the mark 0: its user examines it at every use, as
// without the watch.
//
// Marks are unique over all paths and only grow: a caller that examined the file after getting mark M may trust
// that examination for as long as the path's mark is M.

#include <cstddef>
#include <cstdint>
#include <string>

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

// How many times the notifications were polled, process-wide.
uint64_t Polls();

// One piece of work on this thread (a request's handling; settings read scopes open one): its first look polls the
// notifications, later ones within a second take the marks as they stand without polling again, so the settings
// files and the masthead looked at for one request cost one poll. A change made while the span lives is seen by
// the next span and after that second. Spans nest.
class SharedPolls {
public:
    SharedPolls();
    ~SharedPolls();
    SharedPolls(const SharedPolls&) = delete;
    SharedPolls& operator=(const SharedPolls&) = delete;
};

}  // namespace FileChangeWatch
