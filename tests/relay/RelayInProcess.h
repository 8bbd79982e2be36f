#pragma once
// The relay's maintenance parts in this process: a fresh relay root (RelayProcess.h) made the process's KIV_ROOT,
// with its deployment masthead, the relay's hooks installed and OpenSSL started once, and the log captured.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RelayProcess.h"
#include "logging/LogWriter.h"

namespace relaytest {

// Every line logged while it lives, as "category: text".
class CapturedLog : public LogWriter {
public:
    CapturedLog();
    ~CapturedLog() override;
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    bool IsWriting(const UStringRef<UTF8>&) override { return true; }
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message) override;
    void Write(const std::vector<CopiedUString<UTF8>>&) override {}
    std::vector<std::string> Lines() const;
    bool Has(const std::string& line) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class RelayInProcess : public testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    RelayRoot& Root() { return *root; }
    // Replaces the relay's own client's settings file (as the client saves it: a new file renamed in place).
    void WriteClientSettings(const std::string& text) const;

    std::unique_ptr<RelayRoot> root;
};

void WriteFileReplacing(const std::string& path, const std::string& content);
std::string ReadWholeFile(const std::string& path);

}  // namespace relaytest
