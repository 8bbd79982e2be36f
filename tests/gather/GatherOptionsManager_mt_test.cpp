// The getters from many threads at once, while another thread stores the connectivity result: every reader
// sees whole values.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "GatherTestSupport.h"
#include "gather/GatherOptionsManager.h"

using namespace gathertest;

TEST_F(GatherTest, GettersFromManyThreads)
{
    SetClientSetting("_KIVGather_Download_LimitBytesPerSecond", "4096");
    SetClientSetting("_KIVGather_Download_DynamicThrottlePercentage", "150");
    GatherOptionsManager options;
    std::vector<std::thread> readers;
    std::vector<int> bad(4, 0);
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            for (int i = 0; i < 50; ++i) {
                const HTTPThrottleSettings t = options.ThrottleSettings();
                if (t.bytesPerSecond != 4096 || t.dynamic.percentage != 100) ++bad[r];
                const uint32_t result = options.GetConnectivityTestResult();
                if (result != 0 && result != 5 && result != 13) ++bad[r];
            }
        });
    }
    for (int i = 0; i < 50; ++i) options.SetConnectivityTestResult(i % 2 == 0 ? 5 : 13);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
    EXPECT_EQ(options.GetConnectivityTestResult(), 13u);
}
