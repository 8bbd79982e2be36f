/*
 * Keeps open files in a list ordered by age and a map from path to list position; Find, Add and
 * Expire remove entries through Drop, which keeps the two in step.
 */
#include "http/server/static/OpenFileCache.h"

#include "platform/RetrySystemCalls.h"

OpenFileCache::OpenFile::~OpenFile()
{
    if (descriptor >= 0) UnixPlatform::RETRY_close(descriptor);
}

OpenFileCache::OpenFileCache(std::size_t capacity, TimeInterval validity) : m_capacity(capacity), m_validity(validity)
{
}

OpenFileCache::Handle OpenFileCache::Find(const std::string& relative, TimeMark now, struct stat64& status)
{
    const auto found = m_byPath.find(relative);
    if (found == m_byPath.end()) return nullptr;
    const Order::iterator i = found->second;
    // Nothing else reaches a file that has lost its last name: a name given since leads to another one.
    if (now >= i->expires || ::fstat64(i->file->descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_nlink == 0) {
        Drop(i);
        return nullptr;
    }
    return i->file;
}

OpenFileCache::Handle OpenFileCache::Add(const std::string& relative, int descriptor, TimeMark now)
{
    Handle file = std::make_shared<const OpenFile>(descriptor);
    if (m_capacity == 0) return file;
    const auto found = m_byPath.find(relative);
    // The old entry goes first because emplace leaves an existing key as it is. That also frees a
    // place: with 32 of 32 kept, 31 remain and the next line evicts nothing.
    if (found != m_byPath.end()) Drop(found->second);
    if (m_order.size() >= m_capacity) Drop(m_order.begin());
    m_order.push_back(Entry{relative, file, now + m_validity});
    m_byPath.emplace(relative, std::prev(m_order.end()));
    return file;
}

void OpenFileCache::Expire(TimeMark now)
{
    while (!m_order.empty() && now >= m_order.front().expires) Drop(m_order.begin());
}

TimeMark OpenFileCache::NextExpiry() const { return m_order.empty() ? TimeMark() : m_order.front().expires; }

void OpenFileCache::Drop(Order::iterator i)
{
    // The map is erased first, as its key is read from the entry the list then frees; i is a copy,
    // so it outlives the map's element.
    m_byPath.erase(i->relative);
    m_order.erase(i);
}
