/*
 * Runs three reader threads against one shared masthead object while the main thread changes the
 * file's time and calls Update. The readers count wrong answers in an atomic, which the main
 * thread checks after joining them. The file's content stays the same throughout, so one serial
 * number and one port are right at every moment.
 */
#include "site/DeploymentMasthead.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "SiteTestSupport.h"
#include "crypto/OpenSSLInitialization.h"

using namespace sitetest;

namespace {

NullOr<std::string> NoClientSetting() { return NullOr<std::string>(); }

}  // namespace

// Readers on several threads while the main thread reloads a touched masthead: every answer is one of the
// masthead's, and nothing races.
TEST(DeploymentMastheadThreads, ReadersWhileReloading)
{
    InitializeOpenSSL(false);
    SetClientFipsModeSettingReader(&NoClientSetting);
    TempDir dir;
    const char* source = std::getenv("KIV_SOURCE_DIR");
    const std::string command = "MASTHEAD_SERIAL=3 '" + std::string(source ? source : ".") +
                                "/tools/pki/make-dev-masthead.sh' '" + dir / "actionsite.afxm" + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ::setenv("KIVClientActionMastheadPath", (dir / "actionsite.afxm").c_str(), 1);

    DeploymentMasthead masthead;
    // Loads the masthead before the threads start, so the readers have one to ask from their first
    // call.
    masthead.Update();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (masthead.SerialNumber() != 3u || masthead.GetParameters().Port != 52311u)
                    ++wrong;
                (void)masthead.GatherURL();
                (void)masthead.TrustedSigners();
            }
        });
    for (int round = 0; round < 4; ++round) {
        // Each round sets a time 10 seconds later than the last, from 1000000000 to 1000000030,
        // because an unmoved time would not cause a reload.
        struct utimbuf times {1000000000 + round * 10, 1000000000 + round * 10};
        ASSERT_EQ(::utime((dir / "actionsite.afxm").c_str(), &times), 0);
        masthead.Update();
    }
    // Must come before the joins, since the readers loop until they see it.
    stop.store(true);
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    ::unsetenv("KIVClientActionMastheadPath");
    SetClientFipsModeSettingReader(nullptr);
}
