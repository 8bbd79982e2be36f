// The kept date read on many threads while it is refreshed: every read is whole and of its own second.

#include "http/server/HTTPDate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

// Four readers and a refreshing loop across a turn of the second: no read is torn or of another second.
TEST(HTTPDate, ReadersOnManyThreadsGetWholeDatesOfTheirSecond)
{
    const std::time_t start = std::time(nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<uint64_t> reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                const std::time_t before = std::time(nullptr);
                const HTTPDate date = HTTPDate::Now();
                const std::time_t after = std::time(nullptr);
                const std::string expected(HTTPDate::Of(Instant(date.Second() * 1000000)).Text());
                if (date.Second() < before || date.Second() > after || std::string(date.Text()) != expected)
                    ++wrong;
                ++reads;
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            HTTPDate::Refresh();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::time(nullptr) <= start && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(reads.load(), 0u);
}
