#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/DebuggableException.h"

namespace Names {
template <int N>
class Numbered : public DebuggableException {};
}

namespace {

template <int... N>
std::vector<const char*> WhatOfEach(std::integer_sequence<int, N...>)
{
    return {Names::Numbered<N>().what()...};
}

}  // namespace

// The first what() of each type demangles and caches its name; many threads doing so at once for the same
// types must all get the one cached text.
TEST(ExceptionNames, FirstUseOnManyThreadsAtOnceGivesOneTextPerType)
{
    constexpr int threads = 8;
    std::vector<std::vector<const char*>> seen(threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads)
                std::this_thread::yield();
            seen[t] = WhatOfEach(std::make_integer_sequence<int, 32>());
        });
    }
    for (auto& worker : workers)
        worker.join();

    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(std::string(seen[0][i]), "Names::Numbered<" + std::to_string(i) + ">");
        for (int t = 1; t < threads; ++t)
            EXPECT_EQ(seen[t][i], seen[0][i]);
    }
}
