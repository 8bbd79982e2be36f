#pragma once
// Shared helpers of the settings tests: a KIV_ROOT in a fresh temporary directory with the relay's and the
// client's settings directories, file helpers that replace files the way an editor does (new inode), and a
// double of the protected-secrets hooks.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "settings/ProtectedSecrets.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

namespace settingstest {

UStringRef<UTF8> Ref(const std::string& text);
std::string Str(const UStringRef<UTF8>& text);
inline std::string Str(const AutoUString<UTF8>& text) { return Str(text.Ref()); }

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
mode_t ModeOf(const std::string& path);
ino_t InodeOf(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> DirectoryEntries(const std::string& directory);

// Every test runs with KIV_ROOT set to its own temporary directory holding var/opt/KIVRelay and
// var/opt/KIVClient; the relay's settings file starts out empty unless a test removes it first.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Root() const { return root; }
    std::string RelayFile() const { return root + "/var/opt/KIVRelay/kivrelay.config"; }
    std::string ClientFile() const { return root + "/var/opt/KIVClient/kivclient.config"; }

    // The relay's file as written, for exact comparisons.
    std::string RelayText() const { return ReadFile(RelayFile()); }

private:
    std::string root;
    std::string previousRoot;
    bool hadRoot = false;
};

struct SecretWrite {
    int32_t file;
    std::string key;
    std::string obfuscated;
};

// Obfuscates as "{obf}" + text reversed, and records every password-file update; fails on request.
class FakeProtectedSecrets : public ProtectedSecretsHooks {
public:
    FakeProtectedSecrets();
    ~FakeProtectedSecrets() override;

    AutoUString<UTF8> Obfuscate(const UStringRef<UTF8>& text) override;
    bool UpdatePasswordFile(ConfigObfuscatorFile file, const UStringRef<UTF8>& keyName,
                            const UStringRef<UTF8>& obfuscated) override;

    static std::string Obfuscated(const std::string& clear);

    bool fail = false;
    std::vector<SecretWrite> writes;

private:
    ProtectedSecretsHooks* previous;
};

}  // namespace settingstest
