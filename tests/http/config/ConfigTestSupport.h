#pragma once

// Test support for http/config: a KIV_ROOT in a fresh temporary directory holding the relay's settings
// file (so the settings are read as the daemon reads them), the relay's HTTPServer settings written into it,
// a recording server logger, and small file helpers.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/server/HTTPServerLogger.h"
#include "text/UStringRef.h"

namespace configtest {

inline std::string Str(const UStringRef<UTF8>& text) { return std::string(text.begin(), text.end()); }
inline UStringRef<UTF8> Ref(const std::string& text)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text.data());
    return UStringRef<UTF8>(b, b + text.size());
}

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

class RecordingServerLogger : public HTTPServerLogger {
public:
    RecordingServerLogger();
    ~RecordingServerLogger() override;
    void Critical(const UStringRef<UTF8>& message) override { Add("C: " + Str(message)); }
    void Debug(const UStringRef<UTF8>& message) override { Add("D: " + Str(message)); }
    void AuditSSL(const UStringRef<UTF8>& message) override { Add("A: " + Str(message)); }
    std::vector<std::string> Lines() const;

private:
    void Add(const std::string& line);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    HTTPServerLogger* m_previous;
};

class RootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& Root() const { return m_root; }
    // Replaces the relay's settings file with these settings of section HTTPServer (values as stored).
    void StoreHTTPServerSettings(const std::map<std::string, std::string>& settings) const;

private:
    std::string m_root;
};

}  // namespace configtest
