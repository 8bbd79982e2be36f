/*
 * Stresses one cipher list with two writing and four reading threads. A reader compares the text
 * it gets with the known lists and counts a mismatch as foreign, so a single torn read fails the
 * test.
 */
#include "http/config/TLSCipherList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Str(const UStringRef<UTF8>& text) { return std::string(text.begin(), text.end()); }

// Readers never see a torn or foreign text while writers keep replacing the list.
TEST(TLSCipherListThreads, ReadersSeeOnlyWholeListsWhileWritersSetThem)
{
    TLSCipherList list;
    // The lists differ in length and content, so a mixture of two matches none of them. The first
    // equals the default, which the empty writes below bring back.
    const std::vector<std::string> lists = {"HIGH:!ADH:!AECDH:!kDH:!kECDH:!kRSA:!PSK:!SRP:!SHA1",
                                            "ECDHE+AESGCM:ECDHE+CHACHA20", std::string(300, 'A') + ":!aNULL"};
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<int> foreign{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < 3000; ++i) {
                // The offset w makes the two writers store different lists at the same step.
                const std::string& text = lists[(i + w) % lists.size()];
                const unsigned char* b = reinterpret_cast<const unsigned char*>(text.data());
                list.SetCipherList(i % 7 == 0 ? U8("") : UStringRef<UTF8>(b, b + text.size()));
            }
        });
    for (int r = 0; r < 4; ++r)
        threads.emplace_back([&, r] {
            while (!stop) {
                // Odd readers take the UTF-8 form and even ones the local 8-bit form, so both
                // getters run against the writers.
                const std::string text = r % 2 ? Str(list.GetCipherList().Ref())
                                               : [&] {
                                                     // The named copy keeps the text alive while both of
                                                     // its ends are read.
                                                     const AutoUString<Local8Bit> l = list.GetLocalCipherList();
                                                     return std::string(l.Ref().begin(), l.Ref().end());
                                                 }();
                bool known = false;
                for (const auto& candidate : lists) known |= candidate == text;
                if (!known) ++foreign;
                ++reads;
            }
        });
    // The first two threads are the writers. They finish before stop is set, so the readers keep
    // running through all the writes.
    threads[0].join();
    threads[1].join();
    stop = true;
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
