#pragma once
// Shared helpers of the registration tests: a KIV_ROOT in a fresh temporary directory (settings files of the
// relay and the client start empty), text conversions, a registration request made from a query and header
// lines, and a clock the test moves by hand.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "http/server/HTTPHeaders.h"
#include "platform/FileLocation.h"
#include "registration/RegisterMeRequest.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"

namespace registrationtest {

UStringRef<UTF8> Ref(const std::string& text);
std::string Str(const UStringRef<UTF8>& text);
std::string Str(ConstData bytes);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

RegisterMeRequest Request(const std::string& query, const std::map<std::string, std::string>& headers = {});

// The test's time: starts at 2026-12-01 00:00:00 GMT and moves only when told.
struct ManualClock {
    Instant now = Instant(1796083200LL * 1000000);
    Instant operator()() const { return now; }
    void Advance(int64_t seconds) { now = now + TimeInterval(seconds * 1000000); }
};

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& Root() const { return root; }
    std::string Path(const std::string& name) const { return root + "/" + name; }
    FileLocation Location(const std::string& name) const;

    // Stored in the relay's settings file.
    static void SetClientSetting(const std::string& name, uint32_t value);  // "Trennavar Server"/"ClientRegister"
    static void SetLocalComputerID(uint64_t id);

private:
    std::string root;
    std::string previousRoot;
    bool hadRoot = false;
};

}  // namespace registrationtest
