#include "settings/KeptAtGeneration.h"

#include <gtest/gtest.h>

#include <thread>

#include "SettingsTestSupport.h"
#include "settings/ConfigurationNumber.h"
#include "settings/ConfigurationType.h"

using namespace settingstest;

namespace {

class KeptAtGenerationTest : public SettingsTest {
protected:
    static ConfigurationNumber Port()
    {
        return ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), 1);
    }

    // The port as the kept value has it, counting the reads behind it.
    uint32_t Get()
    {
        return kept.Get([this] {
            ++reads;
            return Port().value;
        });
    }

    // A scope whose examination of the files is made and trusted (the first read in a scope makes it).
    static void Examine() { ASSERT_EQ(Port().value, Port().value); }

    KeptAtGeneration<uint32_t> kept;
    int reads = 0;
};

}  // namespace

// In a scope whose generation stands, a kept value is given without a read, to any thread; a write through the
// store is read at the next call, in this scope too; outside a scope every call reads.
TEST_F(KeptAtGenerationTest, ReadsOncePerGenerationAndAgainAfterAWriteThroughTheStore)
{
    Port().Set(8080);
    {
        const SettingsReadScope scope;
        Examine();
        EXPECT_EQ(Get(), 8080u);
        EXPECT_EQ(reads, 1);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(Get(), 8080u);
        // Nothing: unless this scope's second of trust ran out among the calls, which reads once more.
        EXPECT_LE(reads, 2) << "read at every call while the generation stood";

        std::thread([this] {
            const SettingsReadScope other;
            Examine();
            const int before = reads;
            for (int i = 0; i < 1000; ++i) ASSERT_EQ(Get(), 8080u);
            EXPECT_LE(reads - before, 1) << "another thread in a scope of the same generation read again";
        }).join();

        Port().Set(9090);
        const int beforeWrite = reads;
        EXPECT_EQ(Get(), 9090u);
        EXPECT_EQ(reads - beforeWrite, 1) << "a write through the store was answered from what was kept";
        // Read again (the write's generation is trusted from this call on) and kept.
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(Get(), 9090u);
        EXPECT_LE(reads - beforeWrite, 3);

        std::thread([] { Port().Set(7070); }).join();
        EXPECT_EQ(Get(), 7070u);  // another thread's write: at once
    }
    const int outside = reads;
    EXPECT_EQ(Get(), 7070u);
    EXPECT_EQ(Get(), 7070u);
    EXPECT_EQ(reads - outside, 2) << "outside a scope nothing is trusted";
}

// What was read while the store changed under it, and what the caller says must not be kept, is read again.
TEST_F(KeptAtGenerationTest, KeepsNothingReadAcrossAWriteNorWhatTheCallerRefuses)
{
    Port().Set(8080);
    const SettingsReadScope scope;
    Examine();
    // Reads the port, then writes it and reads again: the scope trusts the write's generation when the read
    // ends, and the port it gives is the one before.
    const auto writingRead = [this] {
        ++reads;
        const uint32_t value = Port().value;
        Port().Set(value + 1);
        EXPECT_EQ(Port().value, value + 1);
        return value;
    };
    EXPECT_EQ(kept.Get(writingRead), 8080u);
    EXPECT_EQ(kept.Get(writingRead), 8081u) << "what was read before a write was kept past it";
    EXPECT_EQ(reads, 2);

    KeptAtGeneration<uint32_t> refused;
    int refusedReads = 0;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(refused.Get([&] { ++refusedReads; return Port().value; }, [](uint32_t) { return false; }), 8082u);
    EXPECT_EQ(refusedReads, 10);
}

// A scope's first call examines the files, as its first read would, and is answered from what an earlier scope
// kept when they are unchanged; a file changed on disk between scopes is read at the next scope's first call.
TEST_F(KeptAtGenerationTest, AScopesFirstCallExaminesTheFilesAndKeepsWhatTheyStillSay)
{
    Port().Set(8080);
    {
        const SettingsReadScope scope;
        Examine();
        EXPECT_EQ(Get(), 8080u);
    }
    ASSERT_EQ(reads, 1);
    const uint64_t looks = SettingsLooksOnThisThread();
    for (int i = 0; i < 3; ++i) {
        const SettingsReadScope scope;
        EXPECT_EQ(Get(), 8080u);
    }
    EXPECT_EQ(reads, 1) << "a fresh scope over unchanged files read the value again";
    EXPECT_EQ(SettingsLooksOnThisThread() - looks, 3u) << "one look a scope";

    WriteFile(RelayFile(), "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_HTTPServer_PortNumber]\n"
                           "value = 9191\n");
    {
        const SettingsReadScope scope;
        EXPECT_EQ(Get(), 9191u) << "a file changed between scopes was answered from what was kept";
    }
    EXPECT_EQ(reads, 2);
}
