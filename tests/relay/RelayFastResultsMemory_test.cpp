// The real relay program under a flood of fast-query results larger than its memory for them: posts from
// many loopback addresses at once, each holding all but its last byte, against "ResultsMemoryLimit". As many
// as fit are taken whole and the others refused at once; what was taken reaches a parent on a loopback port
// once each; and the relay's resident memory, read from /proc, grows by at most twice the limit meanwhile.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RelayProcess.h"
#include "support/HTTPTestPeer.h"

using namespace relaytest;

namespace {

using Clock = std::chrono::steady_clock;

uint64_t BigEndian64(const std::string& bytes, size_t at)
{
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A parent that takes every posted document, answers 200 with the client status "1", and keeps the sections
// of each "##SN001" document it was sent.
class Parent {
public:
    uint16_t Port() const { return m_peer.Port(); }
    std::vector<std::string> Sections()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_sections;
    }
    int Malformed()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_malformed;
    }

private:
    std::string Answer(const testpeer::Message& request)
    {
        Keep(request.body);
        return "HTTP/1.1 200 OK\r\nx-tavrix-itclient-status: 1\r\nContent-Length: 1\r\n\r\n1";
    }
    void Keep(const std::string& document)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (document.compare(0, 8, std::string("##SN001\0", 8)) != 0 || document.size() < 12) {
            ++m_malformed;
            return;
        }
        for (size_t at = 12; at < document.size();) {
            if (document.size() - at < 15 || document.compare(at, 7, "PRFILE:") != 0) {
                ++m_malformed;
                return;
            }
            const uint64_t size = BigEndian64(document, at + 7);
            if (document.size() - at - 15 < size) {
                ++m_malformed;
                return;
            }
            m_sections.push_back(document.substr(at + 15, size));
            at += 15 + size;
        }
    }

    std::mutex m_mutex;
    std::vector<std::string> m_sections;
    int m_malformed = 0;
    // Last: it answers from its own threads until it is gone.
    testpeer::HTTPPeer m_peer{[this](const testpeer::Message& request) { return Answer(request); }};
};

// Content already in forwarding form (a compressed file's signature, then bytes that do not compress): the
// relay keeps it as it came and passes it on unchanged, one section each, so the parent can count them.
std::string ForwardingResult(size_t size, unsigned seed)
{
    std::string text("##SC001\0\0\0\0\0", 12);
    std::mt19937 random(seed);
    while (text.size() < size) text.push_back(static_cast<char>(random()));
    return text;
}

}  // namespace

TEST(RelayFastResultsMemory, PostsPastTheLimitAreRefusedWholeAndMemoryStaysWithinTwiceIt)
{
    constexpr long limitMiB = 16;
    constexpr int posters = 8;
    // Two fit the limit at once, a third does not.
    constexpr size_t size = 6 * 1000 * 1000;
    constexpr int fit = 2;

    Parent parent;
    RelayRoot root;
    root.Set("KIVRelay_Query_ResultsMemoryLimit", std::to_string(limitMiB));
    root.Set("KIVRelay_PostResults_ParentRelayURL",
             "http://127.0.0.1:" + std::to_string(parent.Port()) + "/cgi-bin/qvtrennavar/PostResults.exe");
    root.Set("KIVRelay_PostResults_ResultTimeLimit", "1");
    root.WriteSettings();
    Launch launch;
    // Freed blocks held back by the address sanitizer would count as the relay's memory.
    const char* asan = std::getenv("ASAN_OPTIONS");
    launch.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                         "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    RelayProcess relay(root, launch);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const pid_t pid = relay.Pid();

    const auto head = [](size_t length) {
        return "POST /cgi-bin/qvtrennavar/PostResults.exe HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Content-Type: application/x-tavrix-itclient-query\r\nContent-Length: " +
               std::to_string(length) + "\r\n\r\n";
    };
    // A small result first: whatever the first post starts in the relay is started before the count begins.
    {
        const std::string small = ForwardingResult(100, 99);
        const int fd = ConnectFrom(Loopback(2), root.Port(), Handshake::Done);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, head(small.size()) + small));
        EXPECT_EQ(ReadStatus(fd, Clock::now() + cBodyPatience), 200);
        ::close(fd);
    }
    const Clock::time_point warmed = Clock::now() + cBodyPatience;
    while (parent.Sections().size() < 1 && Clock::now() < warmed)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(parent.Sections().size(), 1u);
    // The peak from here on: the relay's start is no part of it.
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    const long before = StatusNumber(pid, "VmRSS");
    ASSERT_GT(before, 0);

    std::vector<std::string> results;
    for (int i = 0; i < posters; ++i) results.push_back(ForwardingResult(size, static_cast<unsigned>(i)));
    std::atomic<bool> go{false};
    std::vector<std::atomic<int>> statuses(posters);
    std::vector<std::thread> threads;
    for (int i = 0; i < posters; ++i) {
        threads.emplace_back([&, i] {
            const int fd = ConnectFrom(Loopback(static_cast<uint8_t>(10 + i)), root.Port(), Handshake::Done);
            if (fd < 0) return;
            // All but the last byte: the result stays in flight until every post has begun.
            statuses[i] = PostHoldingTheLastByte(fd, head(size), results[i], go, Clock::now() + cBodyPatience);
            ::close(fd);
        });
    }
    // Those that do not fit are refused before the rest of their bytes come.
    const Clock::time_point deadline = Clock::now() + cBodyPatience;
    int refused = 0;
    while (Clock::now() < deadline) {
        refused = 0;
        for (const std::atomic<int>& status : statuses) refused += status.load() == 413 ? 1 : 0;
        if (refused >= posters - fit) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(refused, posters - fit);
    go = true;
    for (std::thread& thread : threads) thread.join();
    int accepted = 0;
    refused = 0;
    std::vector<int> kept;
    for (int i = 0; i < posters; ++i) {
        accepted += statuses[i].load() == 200 ? 1 : 0;
        refused += statuses[i].load() == 413 ? 1 : 0;
        if (statuses[i].load() == 200) kept.push_back(i);
    }
    EXPECT_EQ(accepted, fit);
    EXPECT_EQ(refused, posters - fit);

    // What was taken reaches the parent, each once and unchanged.
    const Clock::time_point forwarded = Clock::now() + cBodyPatience;
    while (parent.Sections().size() < 1u + kept.size() && Clock::now() < forwarded)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<std::string> sections = parent.Sections();
    ASSERT_EQ(sections.size(), 1u + kept.size());
    for (int i : kept) {
        int copies = 0;
        for (const std::string& section : sections) copies += section == results[i] ? 1 : 0;
        EXPECT_EQ(copies, 1) << "result " << i;
    }
    EXPECT_EQ(parent.Malformed(), 0);

    const long peak = StatusNumber(pid, "VmHWM");
    EXPECT_LE(peak - before, 2 * limitMiB * 1024)
        << "resident " << before << " KiB before the posts, at most " << peak << " KiB since";

    // Still answering: a small result fits again.
    const int fd = ConnectFrom(Loopback(3), root.Port(), Handshake::Done);
    ASSERT_GE(fd, 0);
    const std::string small = ForwardingResult(100, 98);
    ASSERT_TRUE(SendAll(fd, head(small.size()) + small));
    EXPECT_EQ(ReadStatus(fd, Clock::now() + cBodyPatience), 200);
    ::close(fd);
}
