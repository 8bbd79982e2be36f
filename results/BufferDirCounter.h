#pragma once
// The totals of a buffer directory (optionally two): regular files, directories below it, bytes, and files
// whose names begin with "_". They are recounted at most once every 5 seconds, by the one caller that gets
// the refresh lock; every other caller answers at once from the totals of the last finished recount. A
// directory is overloaded when its file count reaches the count limit or its bytes exceed the byte limit.

#include "core/NullOr.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"
#include "platform/Mutex.h"
#include "text/time/TimeMark.h"

#include <cstdint>
#include <functional>

// Adds the directory's totals, walking every level below it, to the four counts (never resets them). A set
// stop event ends the walk before the next file. An entry that cannot be examined throws FileItemError.
// Links to directories are counted as directories but not walked, so a link loop cannot recurse.
void DirectoryStats(const FileLocation& directory, uint64_t& files, uint64_t& directories, uint64_t& bytes,
                    uint64_t& underscoreFiles, NullOrConstRef<UnixPlatform::Event> stop = {});

class BufferDirCounter {
public:
    // The elapsed-time source; tests pass their own.
    using Clock = std::function<TimeMark()>;
    static constexpr int64_t recountIntervalMicroseconds = 5000000;

    explicit BufferDirCounter(Clock clock = &TimeMark::Now);
    BufferDirCounter(const BufferDirCounter&) = delete;
    BufferDirCounter& operator=(const BufferDirCounter&) = delete;

    uint64_t GetTotalBytes() const;
    uint64_t GetTotalCount() const;
    uint64_t GetTotalDirCount() const;
    uint64_t GetUnderscoreCount() const;

    // Compares the stored totals only.
    bool IsOverloaded(uint64_t countLimit, uint64_t byteLimit) const;
    bool IsOverloaded(const FileLocation& directory, uint64_t countLimit, uint64_t byteLimit);
    // Recounts both directories first when due and no other caller is recounting.
    bool IsOverloaded(const FileLocation& first, const FileLocation& second, uint64_t countLimit,
                      uint64_t byteLimit);

    // Recounts now. A second directory that is empty or lies below the first adds nothing of its own. A
    // failed walk keeps the old totals.
    void Refresh(const FileLocation& first, const FileLocation& second, NullOrConstRef<UnixPlatform::Event> stop = {});
    // When due, counts only the "_" files directly in the two directories.
    void FileUnderscoreCount(const FileLocation& first, const FileLocation& second);

private:
    bool RecountDue() const;
    void MarkRecounted();

    UnixPlatform::Mutex m_refreshLock;
    mutable UnixPlatform::Mutex m_valueLock;
    Clock m_clock;
    bool m_counted = false;
    TimeMark m_lastRecount;
    uint64_t m_files = 0;
    uint64_t m_directories = 0;
    uint64_t m_bytes = 0;
    uint64_t m_underscoreFiles = 0;
};
