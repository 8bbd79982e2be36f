// Concurrent posted reports into one buffer directory: each is forced to disk under its own number.

#include "results/PostResultsCollectionDirectoryWriter.h"
#include "results/PostResultsConfiguration.h"
#include "results/PostResultsProcessor.h"

#include "core/ConstData.h"
#include "core/DataReader.h"
#include "platform/DurableWrite.h"
#include "settings/RegistryImplementation.h"

#include "ResultsTestSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace resultstest;

// Eight reports posted at once: each report file is forced once and the buffer directory once after its rename,
// and every report is whole under its own number when its post returns.
TEST_F(ResultsTest, ConcurrentReportsAreEachForcedWithTheirDirectory)
{
    StartOpenSSL();
    for (const char* name : {"storage", "buffer", "fast"}) ASSERT_EQ(::mkdir(Path(name).c_str(), 0755), 0);
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                    U8("StoragePath"), Ref(Path("storage"))));
    PostResultsConfiguration configuration(Location("buffer"), Location("fast"), [] { return AutoX509(); });

    constexpr size_t kCount = 8;
    const ForcedWriteCounts before = ForcedWrites();
    std::vector<std::string> failures(kCount);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kCount; ++i) {
        threads.emplace_back([&, i] {
            const std::string body = "report " + std::to_string(i) + std::string(5000, 'r');
            try {
                PostResultsCollectionDirectoryWriter writer(false);
                const std::vector<EncryptionCredentials> none;
                PostResultsProcessor processor(configuration, none);
                ConstDataReader in(ConstData(body.data(), body.size()));
                processor.Process(writer, in);
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const ForcedWriteCounts after = ForcedWrites();

    EXPECT_EQ(failures, std::vector<std::string>(kCount));
    EXPECT_EQ(after.directories - before.directories, kCount);
    EXPECT_EQ(after.files - before.files, kCount);
    std::vector<bool> seen(kCount, false);
    for (size_t n = 1; n <= kCount; ++n) {
        char name[17];
        std::snprintf(name, sizeof name, "%016zx", n);
        const std::string content = ReadFile(Path(std::string("buffer/") + name));
        const size_t report = static_cast<size_t>(std::atoi(content.c_str() + 7));
        ASSERT_LT(report, kCount) << name;
        EXPECT_EQ(content, "report " + std::to_string(report) + std::string(5000, 'r'));
        seen[report] = true;
    }
    EXPECT_EQ(seen, std::vector<bool>(kCount, true));
}
