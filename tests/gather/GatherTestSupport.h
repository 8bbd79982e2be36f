#pragma once

// Shared helpers of the gather tests: a KIV_ROOT in a fresh temporary directory whose relay and client
// settings files start out empty, and text conversions.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "logging/CapturedLog.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

namespace gathertest {

UStringRef<UTF8> Ref(const std::string& text);
std::string Str(const UStringRef<UTF8>& text);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
mode_t ModeOf(const std::string& path);

class GatherTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& Root() const { return root; }
    std::string RelayFile() const { return root + "/var/opt/KIVRelay/kivrelay.config"; }
    std::string Storage() const { return root + "/var/opt/KIVRelay"; }

    // A client setting by its full key ("_KIVGather_..."), stored in the relay's settings file.
    static void SetClientSetting(const std::string& key, const std::string& value);
    // A (component, section, name) setting of the client or server form, stored in the relay's file.
    static void SetTriple(bool client, const std::string& component, const std::string& section,
                          const std::string& name, const std::string& value);
    // The relay's storage directory setting: Storage().
    void SetStoragePath() const;

private:
    std::string root;
    std::string previousRoot;
    bool hadRoot = false;
};

}  // namespace gathertest
