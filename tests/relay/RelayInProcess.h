#pragma once
// The relay's maintenance parts in this process: a fresh relay root (RelayProcess.h) made the process's KIV_ROOT,
// with its deployment masthead, the relay's hooks installed and OpenSSL started once, and the log captured.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RelayProcess.h"
#include "logging/CapturedLog.h"

namespace relaytest {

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
