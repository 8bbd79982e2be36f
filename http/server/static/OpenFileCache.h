#pragma once

// OpenFileCache: descriptors of files opened lately below the web root, by their path below it, so that a file
// asked for again and again costs an open a second instead of an open and a close a request.
//
// A descriptor is given out again only while it is young (one second from its opening by default) and its file
// is still a regular file with a name: a file removed, or replaced by a rename over it, is opened afresh at the
// next request, and one rewritten in place is read as it is now. What the descriptor cannot tell (a directory of
// the path renamed, a link on it changed) is seen once the entry's time is up. A handle keeps its descriptor open
// for as long as an answer holds it, whether the entry is still kept or not. Used on one thread.

#include <sys/stat.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "text/time/TimeInterval.h"
#include "text/time/TimeMark.h"

class OpenFileCache {
public:
    // An open descriptor, closed when the last handle to it goes.
    struct OpenFile {
        explicit OpenFile(int fd) : descriptor(fd) {}
        ~OpenFile();
        OpenFile(const OpenFile&) = delete;
        OpenFile& operator=(const OpenFile&) = delete;
        const int descriptor;
    };
    using Handle = std::shared_ptr<const OpenFile>;

    static constexpr std::size_t cDefaultCapacity = 32;
    static constexpr TimeInterval cDefaultValidity{1000000};

    explicit OpenFileCache(std::size_t capacity = cDefaultCapacity, TimeInterval validity = cDefaultValidity);

    // The descriptor kept for the path with its file's status, when it may still be used; null otherwise (an
    // entry that may not is dropped).
    Handle Find(const std::string& relative, TimeMark now, struct stat64& status);
    // Takes the descriptor, just opened for the path, over; kept when there is room (the oldest entry goes to
    // make it). The handle owns the descriptor either way.
    Handle Add(const std::string& relative, int descriptor, TimeMark now);
    // Drops the entries whose time is up.
    void Expire(TimeMark now);
    // When the oldest entry's time is up; meaningless when empty.
    TimeMark NextExpiry() const;
    void Clear()
    {
        m_byPath.clear();
        m_order.clear();
    }
    bool IsEmpty() const { return m_order.empty(); }
    std::size_t Size() const { return m_order.size(); }

private:
    struct Entry {
        std::string relative;
        Handle file;
        TimeMark expires;
    };
    // Oldest first: every entry lives as long, so the first to expire is the first.
    using Order = std::list<Entry>;
    void Drop(Order::iterator i);

    std::size_t m_capacity;
    TimeInterval m_validity;
    Order m_order;
    std::unordered_map<std::string, Order::iterator> m_byPath;
};
