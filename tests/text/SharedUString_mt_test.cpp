#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "text/SharedUString.h"
#include "text/UString.h"

// Copies of one shared buffer are let go on several threads at once: exactly one of them frees the buffer
// (ASan reports a double free or a leak otherwise), and no copy sees another's change.
TEST(SharedUStringThreads, CopiesLetGoConcurrentlyFreeTheBufferOnce) {
    const std::string text(200, 's');
    for (int round = 0; round < 50; ++round) {
        std::vector<SharedUString<UTF8>> copies(8);
        {
            SharedUString<UTF8> source;
            source.RefToBody(EncodingCast<UTF8>(text));
            for (auto& copy : copies) copy = source;
        }
        std::vector<std::thread> threads;
        for (size_t i = 0; i < copies.size(); ++i) {
            threads.emplace_back([&copies, &text, i] {
                SharedUString<UTF8> mine(copies[i]);
                if (i % 2 == 0) mine += U8("!");
                copies[i] = SharedUString<UTF8>();
                const std::string expected = text + (i % 2 == 0 ? "!" : "");
                EXPECT_EQ(EncodingCast<std::string>(mine.Ref()), expected);
            });
        }
        for (auto& thread : threads) thread.join();
    }
}
