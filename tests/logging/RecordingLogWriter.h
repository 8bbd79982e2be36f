#pragma once

// Test doubles of log destinations: they take the categories they are told, format lines as
// "{category}|{message}" (audit lines "{category}|audit|{user}|{message}"), and record every batch with the
// name of the thread that wrote it.

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/LogManager.h"
#include "platform/ThreadName.h"
#include "text/MakeUString.h"

inline std::string ToStd(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

inline UStringRef<UTF8> View(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

class RecordingLogWriter : public LogWriter {
public:
    explicit RecordingLogWriter(std::set<std::string> categories = {}) : m_categories(std::move(categories)) {}

    void Take(const std::string& category)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_categories.insert(category);
    }
    void Refuse(const std::string& category)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_categories.erase(category);
    }

    bool IsWriting(const UStringRef<UTF8>& category) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_categories.count(ToStd(category)) != 0;
    }
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message) override
    {
        ++formats;
        return MakeUString(View(ToStd(category) + "|" + ToStd(message)));
    }
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message, bool flag) override
    {
        flags.push_back(flag);
        return Format(category, message);
    }
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, AuditMessageVersion, AuditMessagePriority,
                             const UStringRef<UTF8>& user, AuditEventSource, AuditEventLabel, AuditEventType,
                             const NullOr<IPAddressUnified>&, const UStringRef<UTF8>& message) override
    {
        ++formats;
        return MakeUString(View(ToStd(category) + "|audit|" + ToStd(user) + "|" + ToStd(message)));
    }
    void Write(const std::vector<CopiedUString<UTF8>>& lines) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++batches;
        writerThreads.insert(ToStd(GetThreadName()));
        if (throwNext) {
            throwNext = false;
            throw std::runtime_error("writer failed");
        }
        for (const auto& line : lines)
            m_lines.push_back(ToStd(line.Ref()));
    }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    std::atomic<int> formats{0};
    std::vector<bool> flags;  // of the three-argument Format (called on the producing thread)
    int batches = 0;
    bool throwNext = false;
    std::set<std::string> writerThreads;

private:
    std::mutex m_mutex;
    std::set<std::string> m_categories;
    std::vector<std::string> m_lines;
};

// Subscribes a writer to the process-wide manager and runs the logging thread for a scope; the writer's
// lines still queued are handed to it when the scope ends.
class LoggingScope {
public:
    explicit LoggingScope(LogWriter& writer) : m_writer(writer)
    {
        LogManager::The().CreateThread();
        LogManager::The().AddWriter(&m_writer);
    }
    ~LoggingScope()
    {
        LogManager::The().RemoveWriter(&m_writer);
        LogManager::The().JoinThread();
    }

private:
    LogWriter& m_writer;
};
