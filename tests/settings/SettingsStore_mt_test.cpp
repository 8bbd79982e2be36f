/*
 * Runs settings reads and writes on several threads against the fixture's temporary root and
 * checks the values seen. Worker threads share the settings store with the main thread and
 * coordinate through atomics: stop ends the reader loops and badReads counts wrong values. The
 * gtest checks run on the main thread, after any workers have been joined. Writers finish before
 * stop is set, so the readers keep running for as long as values change.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestSupport.h"
#include "settings/ConfigurationNumber.h"
#include "settings/RegistrySimulator.h"

using namespace settingstest;

// Readers, writers and a bulk deleter at once: every read sees a whole value, every write lands.
TEST_F(SettingsTest, ConcurrentReadsAndWritesStayConsistent)
{
    constexpr int kWriters = 3;
    constexpr int kWrites = 40;
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < kWrites; ++i) {
                // Each writer has a key of its own, W0 to W2, so the key must end with that
                // writer's last value, 39.
                ConfigurationNumber(cConfigurationClient, U8("T"), U8("M"), Ref("W" + std::to_string(w)), 0)
                    .Set(static_cast<uint32_t>(i));
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!stop) {
                for (int w = 0; w < kWriters; ++w) {
                    const uint32_t v =
                        ConfigurationNumber(cConfigurationClient, U8("T"), U8("M"), Ref("W" + std::to_string(w)), 0)
                            .value;
                    if (v >= static_cast<uint32_t>(kWrites)) ++badReads;
                }
            }
        });
    }
    threads.emplace_back([] {
        for (int i = 0; i < 10; ++i) {
            RegStringBulkDeleter bulk;
            bulk.DeleteRegStringBulk(0, U8("Software\\Tavrix\\Scratch"), U8("x"));
        }
    });
    // The writers were started first and fill slots 0 to 2. Joining them before stop is set keeps
    // the readers running through the writes. The later slots hold the two readers and the
    // deleter, which ends by itself after 10 rounds.
    for (int w = 0; w < kWriters; ++w) threads[static_cast<size_t>(w)].join();
    stop = true;
    for (size_t i = kWriters; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(badReads, 0);
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(ConfigurationNumber(cConfigurationClient, U8("T"), U8("M"), Ref("W" + std::to_string(w)), 0).value,
                  static_cast<uint32_t>(kWrites - 1));
    }
}

// A thread that holds the store alone (a bulk deletion) still reads settings, on the reader's path.
TEST_F(SettingsTest, ReadsWhileHoldingABulkDeletion)
{
    ConfigurationNumber(cConfigurationClient, U8("T"), U8("M"), U8("Held"), 0).Set(7u);
    // Lives to the end of the test, so both checks below run while the deletion still holds the
    // store.
    RegStringBulkDeleter bulk;
    bulk.DeleteRegStringBulk(0, U8("Software\\Tavrix\\Scratch"), U8("x"));
    EXPECT_EQ(ConfigurationNumber(cConfigurationClient, U8("T"), U8("M"), U8("Held"), 0).value, 7u);
    EXPECT_TRUE(RegKeyExists(0, U8("Software\\Tavrix\\Scratch")));
}

// Readers inside read scopes, beside a writer and a thread asking for re-examinations: no value ever goes back, and a write
// that finished before a scope's read is seen by it.
TEST_F(SettingsTest, ReadScopesNeverSeeAValueGoBack)
{
    constexpr int kWrites = 60;
    std::atomic<uint32_t> finished{0};  // the last value whose write has returned
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    auto read = [] { return ConfigurationNumber(cConfigurationClient, U8("T"), U8("M"), U8("Scoped"), 0).value; };
    ConfigurationNumber(cConfigurationClient, U8("T"), U8("M"), U8("Scoped"), 0).Set(0u);
    std::vector<std::thread> threads;
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!stop) {
                const SettingsReadScope scope;
                uint32_t last = 0;
                for (int i = 0; i < 20; ++i) {
                    // Must be loaded before the value is read. The other way round, a read of 5
                    // followed by a completed write of 6 would load 6 here and count a correct
                    // read as bad.
                    const uint32_t done = finished.load();
                    const uint32_t v = read();
                    if (v < last || v < done || v > static_cast<uint32_t>(kWrites)) ++badReads;
                    last = v;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
            AutoUString<UTF8> ignored;
            SetConfigFileToReparse();
            GetRegString(0, U8("Software\\Tavrix\\Other"), U8("x"), ignored);
        }
    });
    for (uint32_t i = 1; i <= static_cast<uint32_t>(kWrites); ++i) {
        ConfigurationNumber(cConfigurationClient, U8("T"), U8("M"), U8("Scoped"), 0).Set(i);
        // Published only after Set has returned; any earlier, a reader could demand a value that
        // is still being written.
        finished = i;
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(badReads, 0);
    const SettingsReadScope scope;
    EXPECT_EQ(read(), static_cast<uint32_t>(kWrites));
}
