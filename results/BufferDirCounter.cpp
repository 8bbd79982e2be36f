#include "results/BufferDirCounter.h"

#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "results/FileItemSize.h"

namespace {

bool IsUnderscoreFile(const FileItem& item)
{
    return item.Name().HasPrefix(U8("_"), false);
}

} // namespace

void DirectoryStats(const FileLocation& directory, uint64_t& files, uint64_t& directories, uint64_t& bytes,
                    uint64_t& underscoreFiles, NullOrConstRef<UnixPlatform::Event> stop)
{
    for (FileLoop loop(directory, U8(""), false); loop.Unfinished(); ++loop) {
        const FileItem& item = *loop;
        if (item.IsFile()) {
            if (stop && stop->IsSet())
                return;
            bytes += FileItemSize(item);
            ++files;
            if (IsUnderscoreFile(item))
                ++underscoreFiles;
        } else if (item.IsDirectory()) {
            ++directories;
            if (!item.IsLink())
                DirectoryStats(item.Location(), files, directories, bytes, underscoreFiles, stop);
        }
    }
}

BufferDirCounter::BufferDirCounter(Clock clock) : m_clock(clock) {}

uint64_t BufferDirCounter::GetTotalBytes() const
{
    AutoMutexAquisition hold(m_valueLock);
    return m_bytes;
}

uint64_t BufferDirCounter::GetTotalCount() const
{
    AutoMutexAquisition hold(m_valueLock);
    return m_files;
}

uint64_t BufferDirCounter::GetTotalDirCount() const
{
    AutoMutexAquisition hold(m_valueLock);
    return m_directories;
}

uint64_t BufferDirCounter::GetUnderscoreCount() const
{
    AutoMutexAquisition hold(m_valueLock);
    return m_underscoreFiles;
}

bool BufferDirCounter::IsOverloaded(uint64_t countLimit, uint64_t byteLimit) const
{
    AutoMutexAquisition hold(m_valueLock);
    return m_files >= countLimit || m_bytes > byteLimit;
}

bool BufferDirCounter::IsOverloaded(const FileLocation& directory, uint64_t countLimit, uint64_t byteLimit)
{
    return IsOverloaded(directory, FileLocation(), countLimit, byteLimit);
}

bool BufferDirCounter::IsOverloaded(const FileLocation& first, const FileLocation& second, uint64_t countLimit,
                                    uint64_t byteLimit)
{
    AutoMutexAquisition refresh(UnixPlatform::TryMutex(m_refreshLock));
    if (refresh.Held() != nullptr && RecountDue()) {
        Refresh(first, second);
        MarkRecounted();
    }
    return IsOverloaded(countLimit, byteLimit);
}

void BufferDirCounter::Refresh(const FileLocation& first, const FileLocation& second,
                               NullOrConstRef<UnixPlatform::Event> stop)
{
    uint64_t files = 0, directories = 0, bytes = 0, underscoreFiles = 0;
    DirectoryStats(first, files, directories, bytes, underscoreFiles, stop);
    if (!second.IsEmpty() && !IsDescendant(first, second))
        DirectoryStats(second, files, directories, bytes, underscoreFiles, stop);
    AutoMutexAquisition hold(m_valueLock);
    m_files = files;
    m_directories = directories;
    m_bytes = bytes;
    m_underscoreFiles = underscoreFiles;
}

void BufferDirCounter::FileUnderscoreCount(const FileLocation& first, const FileLocation& second)
{
    AutoMutexAquisition refresh(UnixPlatform::TryMutex(m_refreshLock));
    if (refresh.Held() == nullptr || !RecountDue())
        return;
    uint64_t underscoreFiles = 0;
    for (const FileLocation* directory : {&first, &second}) {
        if (directory->IsEmpty())
            continue;
        for (FileLoop loop(*directory, U8(""), false); loop.Unfinished(); ++loop)
            if (loop->IsFile() && IsUnderscoreFile(*loop))
                ++underscoreFiles;
    }
    {
        AutoMutexAquisition hold(m_valueLock);
        m_underscoreFiles = underscoreFiles;
    }
    MarkRecounted();
}

bool BufferDirCounter::RecountDue() const
{
    return !m_counted || (m_clock() - m_lastRecount).Microseconds() > recountIntervalMicroseconds;
}

void BufferDirCounter::MarkRecounted()
{
    m_counted = true;
    m_lastRecount = m_clock();
}
