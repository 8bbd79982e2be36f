// The real relay under a descriptor limit of 1,024 with slow downloads holding what the limit leaves its
// clients: the relay's own work on a request (a report stored in its buffer and taken up by the forwarder) still
// gets the descriptors it needs, and a file that cannot be had is never taken for a missing setting.
//
// Clients come from 127.0.0.2 and up. Verdicts count answers and log lines, never time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "RelayProcess.h"

using namespace relaytest;

namespace {

using Clock = std::chrono::steady_clock;

// What came on the connection until the relay closed it or the patience ended.
std::string ReadToClose(int s)
{
    std::string received;
    const auto end = Clock::now() + cPatience;
    while (Clock::now() < end) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

// A report posted from 127.0.0.{host} on a connection of its own: the answer, whole.
std::string PostReport(uint16_t port, uint8_t host, std::size_t n)
{
    const int s = ConnectFrom(Loopback(host), port, Handshake::Done);
    if (s < 0) return std::string();
    const std::string body = "report " + std::to_string(n) + " of the crowd's";
    const std::string request = "POST /cgi-bin/qvtrennavar/PostResults.exe HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string answer;
    if (SendAll(s, request)) answer = ReadToClose(s);
    ::close(s);
    return answer;
}

bool Stored(const std::string& answer)
{
    return answer.compare(0, 13, "HTTP/1.1 200 ") == 0 &&
           answer.find("x-tavrix-itclient-status: 1") != std::string::npos;
}

std::size_t LogLinesWith(const RelayRoot& root, const std::string& text)
{
    std::size_t n = 0;
    for (const std::string& line : LogMessages(root)) n += line.find(text) != std::string::npos;
    return n;
}

// 504 downloads of distinct files that their clients do not read, as many as filled the limit before the
// connections and the files of their answers shared one budget; meanwhile reports from other addresses are
// answered and stored (or told 503 while the table is full), and none of the relay's own opens fails.
TEST(RelayOwnWork, ReportsAreStoredWhileSlowDownloadsHoldWhatALowLimitLeavesToClients)
{
    const std::size_t limit = 1024, downloads = 504, reports = 20;
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < downloads + reports + 512)
        GTEST_SKIP() << "no room for the clients";
    rlimit raised = own;
    raised.rlim_cur = raised.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
    struct Restore {
        rlimit saved;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &saved); }
    } restore{own};

    RelayRoot root;
    for (std::size_t i = 0; i < downloads; ++i) {
        // Sparse: no answer fits the sockets' buffers, and no disk is taken.
        const std::string path = root.WebRoot() + "/f" + std::to_string(i) + ".bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
        ::close(fd);
    }
    root.WriteSettings();
    Launch launch;
    launch.descriptorLimit = limit;
    RelayProcess relay(root, launch);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const uint16_t port = root.Port();

    std::vector<int> slow;
    for (std::size_t i = 0; i < downloads; ++i) {
        const int s = ConnectFrom(Loopback(static_cast<uint8_t>(2 + i % 4)), port, Handshake::Done, 4096);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(SendAll(s, "GET /f" + std::to_string(i) + ".bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        slow.push_back(s);
    }
    std::size_t files = 0;
    const auto started = [&] {
        std::size_t begun = 0;
        files = 0;
        for (int s : slow) {
            char start[13] = {};
            if (::recv(s, start, 12, MSG_PEEK | MSG_DONTWAIT) != 12) continue;
            ++begun;
            files += std::strncmp(start, "HTTP/1.1 200", 12) == 0;
        }
        return begun == downloads;
    };
    ASSERT_TRUE(stub::WaitUntil(started, cPatienceSeconds)) << files << " files of " << downloads << " downloads";

    // While the files still being sent hold their descriptors: each report is stored, or the table is full.
    std::size_t stored = 0, unavailable = 0;
    std::string other;
    for (std::size_t n = 0; n < reports; ++n) {
        const std::string answer = PostReport(port, static_cast<uint8_t>(100 + n), n);
        if (Stored(answer))
            ++stored;
        else if (answer.compare(0, 13, "HTTP/1.1 503 ") == 0)
            ++unavailable;
        else if (other.empty())
            other = answer.substr(0, 200);
    }
    for (int s : slow) ::close(s);
    RecordProperty("files", std::to_string(files));
    RecordProperty("stored", std::to_string(stored));
    EXPECT_GT(files, 0u);
    EXPECT_EQ(stored + unavailable, reports) << stored << " stored, " << unavailable << " told 503; another: " << other;
    // The budget leaves the table room once the downloads past it were told 503 and closed: the reports are
    // the relay's own work, not refusals.
    EXPECT_GT(stored, 0u);
    EXPECT_EQ(LogLinesWith(root, "Too many open files"), 0u);
    EXPECT_EQ(LogLinesWith(root, "Missing configuration setting"), 0u);
    // And once the downloads have gone, a report is stored as ever.
    EXPECT_EQ(Stored(PostReport(port, 99, reports)), true);
}

}  // namespace
