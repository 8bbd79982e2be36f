#include "text/time/TextToInterval.h"
#include "text/time/TextToTime.h"
#include "text/time/TimeMark.h"
#include "text/time/TimeText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

// Grammars, word tables and the mark base are shared by every thread; parsing and writing share nothing else.
TEST(TimeParsingThreads, ManyThreadsParseAndWriteAtOnce)
{
    setenv("TZ", "UTC", 1);
    tzset();
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            while (!go.load())
            {
            }
            for (int n = 0; n < 200; ++n)
            {
                const Instant i((1797303371LL + k * 86400 + n) * 1000000);
                const TimeZone z(int32_t((k - 4) * 3600));
                const std::string text = MakeString(TimeToText(i, z));
                const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
                if (Instant(TextToTime(UStringRef<UTF8>(bytes, bytes + text.size()))) != i)
                    ++failures;
                const int64_t us = int64_t(n) * 1000001 - k;
                const std::string interval = MakeString(IntervalToText(TimeInterval(us)));
                // A decimal fraction may lose one microsecond in the double.
                const int64_t back = TextToInterval(ConstData(interval.data(), interval.size())).Microseconds();
                if (back - us > 1 || us - back > 1)
                    ++failures;
                if (TimeMark::Now().Microseconds() < 0)
                    ++failures;
            }
        });
    go = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}
