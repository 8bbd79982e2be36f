#pragma once

// CapturedLog: every line logged while it lives, in every category, as "category: text". It starts the log
// manager's thread and joins it again; each question first flushes what is still queued.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "logging/LogManager.h"
#include "text/MakeUString.h"

class CapturedLog : public LogWriter {
public:
    CapturedLog()
    {
        LogManager::The().AddWriter(this);
        LogManager::The().CreateThread();
        LogManager::The().UpdateActiveWriters();
    }
    ~CapturedLog() override
    {
        LogManager::The().JoinThread();
        LogManager::The().RemoveWriter(this);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    bool IsWriting(const UStringRef<UTF8>&) override { return true; }
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(Text(category) + ": " + Text(message));
        return MakeUString(message);
    }
    void Write(const std::vector<CopiedUString<UTF8>>&) override {}

    std::vector<std::string> Lines() const
    {
        LogManager::The().FlushMessages();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool Has(const std::string& line) const { return Count(line) != 0; }
    size_t Count(const std::string& line) const
    {
        const std::vector<std::string> lines = Lines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    size_t CountStartingWith(const std::string& prefix) const
    {
        const std::vector<std::string> lines = Lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&prefix](const std::string& line) {
            return line.compare(0, prefix.size(), prefix) == 0;
        }));
    }

private:
    static std::string Text(const UStringRef<UTF8>& text)
    {
        return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
