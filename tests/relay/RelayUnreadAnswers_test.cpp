// The real relay program against answers nobody reads: downloads of a large file whose clients (a 4 KiB receive
// buffer each) never read, enough to fill the connection table from addresses that each stay under their cap. New
// clients from another address, plain and over TLS, are still answered: an answer in progress gives way to them,
// the slowest of the address holding the most. And an answer whose peer takes next to nothing ends within a rate
// window, long before the write time-out, while a slow reader that keeps reading gets its whole answer.
//
// What the relay holds is read from outside (/proc); who was answered is counted by the clients.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RelayProcess.h"

using namespace relaytest;

namespace {

using Clock = std::chrono::steady_clock;

// The relay's default table.
const std::size_t cMaxConnections = 2048;
const uint8_t cNewcomerHost = 200;

// The soft descriptor limit raised to the hard one for the test's life (the relay started meanwhile keeps it).
class AllDescriptors {
public:
    AllDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit raised = saved;
        raised.rlim_cur = raised.rlim_max;
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    ~AllDescriptors() { setrlimit(RLIMIT_NOFILE, &saved); }
    // Whether this process can hold the clients and a relay with the same limit its table, each connection with
    // its file, beside what it keeps for itself (192 + L/16 + 112).
    static bool Hold(std::size_t clients, std::size_t relay)
    {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        const uint64_t l = limit.rlim_cur == RLIM_INFINITY ? 1u << 20 : limit.rlim_cur;
        return l >= clients + 512 && l >= relay + 304 + l / 16;
    }

private:
    rlimit saved{};
};

// A sparse file in the web root: large enough that no answer fits the sockets' buffers, with no disk taken.
void SparseWebFile(const RelayRoot& root, const std::string& name, off_t size)
{
    const std::string path = root.WebRoot() + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Downloads of the file whose clients never read: connection i from 127.0.1.{i % addresses}, addresses no new
// client uses.
class UnreadDownloads {
public:
    UnreadDownloads(uint16_t port, std::size_t addresses, std::size_t count, const std::string& file)
    {
        const std::string request = "GET /" + file + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        for (std::size_t i = 0; i < count; ++i) {
            const int s = ConnectFrom(Loopback(256 + static_cast<uint32_t>(i % addresses)), port, Handshake::Done,
                                      4096);
            if (s < 0) continue;
            (void)::send(s, request.data(), request.size(), MSG_NOSIGNAL);
            sockets.push_back(s);
        }
    }
    ~UnreadDownloads()
    {
        for (int s : sockets) ::close(s);
    }
    UnreadDownloads(const UnreadDownloads&) = delete;
    UnreadDownloads& operator=(const UnreadDownloads&) = delete;

    std::size_t Connected() const { return sockets.size(); }
    // Those whose answer has begun (its status line waits, unread), those refused 503, and those the relay has
    // closed or reset (an answer begun and cut counts in the first and the last).
    struct Count {
        std::size_t answering = 0, refused = 0, closed = 0;
    };
    Count Look() const
    {
        Count count;
        for (int s : sockets) {
            char start[13] = {};
            const ssize_t got = ::recv(s, start, 12, MSG_PEEK | MSG_DONTWAIT);
            if (got == 12) {
                count.answering += std::strncmp(start, "HTTP/1.1 200", 12) == 0;
                count.refused += std::strncmp(start, "HTTP/1.1 503", 12) == 0;
            }
            pollfd p{s, POLLRDHUP, 0};
            (void)::poll(&p, 1, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                ++count.closed;
        }
        return count;
    }

private:
    std::vector<int> sockets;
};

// One new client from 127.0.0.{cNewcomerHost} asking for a.txt (plain or TLS) with curl: whether it was answered
// with the file.
bool NewcomerAnswered(const RelayRoot& root, bool tls)
{
    const std::string url =
        std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(root.Port()) + "/a.txt";
    const CurlResult r = Curl(root, {"-k", "--interface", "127.0.0." + std::to_string(cNewcomerHost), url});
    return r.exitCode == 0 && r.headers.compare(0, 12, "HTTP/1.1 200") == 0 && r.body == "answered\n";
}

struct UnreadCase {
    const char* name;
    std::size_t addresses;
};

void PrintTo(const UnreadCase& c, std::ostream* out) { *out << c.name; }

class RelayUnreadAnswers : public testing::TestWithParam<UnreadCase> {};

// 2,100 downloads never read, every address under its cap, fill the table with answers in progress: new clients
// from another address, one after another, plain and over TLS, are answered all the same, each in the place of one
// of those answers, and the table holds no more than its limit.
TEST_P(RelayUnreadAnswers, FillingTheTableLeaveNewClientsAnswered)
{
    const UnreadCase& c = GetParam();
    const std::size_t downloads = 2100, newcomers = 10;
    AllDescriptors descriptors;
    if (!AllDescriptors::Hold(downloads + 2 * newcomers, 2 * cMaxConnections + 2 * newcomers))
        GTEST_SKIP() << "the descriptor limit cannot hold the downloads and the relay's table";
    ServingRelay relay;
    relay.root.Unset("KIVRelay_HTTPServer_ReadTimeOut");
    SparseWebFile(relay.root, "big.bin", 10 << 20);
    ASSERT_TRUE(relay.Start()) << relay.Stderr();
    const pid_t pid = relay.Pid();

    UnreadDownloads unread(relay.Port(), c.addresses, downloads, "big.bin");
    ASSERT_EQ(unread.Connected(), downloads);
    // Every download has its answer's start: the file's, or 503 for those beyond the table.
    UnreadDownloads::Count before;
    ASSERT_TRUE(stub::WaitUntil(
        [&] {
            before = unread.Look();
            return before.answering + before.refused == downloads;
        },
        cPatienceSeconds))
        << before.answering << " answers begun, " << before.refused << " refused, of " << downloads;
    EXPECT_GE(before.answering, cMaxConnections * 9 / 10);

    std::size_t plain = 0, tls = 0;
    for (std::size_t i = 0; i < newcomers; ++i) {
        plain += NewcomerAnswered(relay.root, false);
        tls += NewcomerAnswered(relay.root, true);
    }
    const UnreadDownloads::Count after = unread.Look();
    const std::size_t held = DescriptorCount(pid);
    RecordProperty("answers_begun", std::to_string(before.answering));
    RecordProperty("downloads_closed", std::to_string(after.closed));
    RecordProperty("descriptors", std::to_string(held));
    EXPECT_EQ(plain, newcomers) << "plain new clients answered " << plain << " of " << newcomers << "; "
                                << after.closed << " downloads closed of " << before.answering << " begun";
    EXPECT_EQ(tls, newcomers) << "TLS new clients answered " << tls << " of " << newcomers;
    // Each new client took the place of one answer at most: the rest go on.
    EXPECT_LE(after.closed, before.refused + 2 * newcomers);
    // A socket and a file for each answer, and the relay's own.
    EXPECT_LE(held, 2 * cMaxConnections + 512);
}

INSTANTIATE_TEST_SUITE_P(Downloads, RelayUnreadAnswers,
                         testing::Values(
                             // 233 each, under the cap of 256.
                             UnreadCase{"FromNineAddresses", 9},
                             // Eight or nine each.
                             UnreadCase{"FromTwoHundredAndFiftyAddresses", 250}),
                         [](const testing::TestParamInfo<UnreadCase>& info) { return std::string(info.param.name); });

// Downloads never read end within the peer-rate window (a tenth of the write time-out here: 3 s of 30), while a
// client reading its answer slowly, a little over 1 MiB a second, gets it whole.
TEST(RelayUnreadAnswersRate, StalledPeersEndBeforeTheWriteTimeOutAndASlowReaderIsServed)
{
    const std::size_t stalled = 50;
    const std::size_t size = 10 << 20;
    ServingRelay relay;
    relay.root.Unset("KIVRelay_HTTPServer_ReadTimeOut");
    relay.root.Set("KIVRelay_HTTPServer_WriteTimeOut", "30");
    SparseWebFile(relay.root, "big.bin", static_cast<off_t>(size));
    ASSERT_TRUE(relay.Start()) << relay.Stderr();
    const auto start = Clock::now();
    UnreadDownloads unread(relay.Port(), 1, stalled, "big.bin");
    ASSERT_EQ(unread.Connected(), stalled);

    // The slow reader: 64 KiB at a time, a twentieth of a second apart, through a receive buffer of that size, so
    // that its answer stays in progress for several windows.
    const int s = ConnectFrom(Loopback(cNewcomerHost), relay.Port(), Handshake::Done, 65536);
    ASSERT_GE(s, 0);
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(SendAll(s, request.data(), request.size()));
    std::string received;
    const auto end = Clock::now() + cPatience;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buffer[65536];
        const ssize_t got = ::recv(s, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(s);
    const std::size_t head = received.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(received.compare(0, 12, "HTTP/1.1 200"), 0);
    EXPECT_EQ(received.size() - head - 4, size) << "the slow reader had " << received.size() - head - 4 << " of "
                                                 << size << " bytes of its answer";

    // The stalled end well inside the write time-out: 25 s from their start is eight windows.
    UnreadDownloads::Count count;
    EXPECT_TRUE(stub::WaitUntil(
        [&] {
            count = unread.Look();
            return count.closed == stalled || Clock::now() - start > std::chrono::seconds(25);
        },
        cPatienceSeconds));
    EXPECT_EQ(count.closed, stalled) << count.closed << " of " << stalled << " stalled downloads ended ("
                                     << count.answering << " had begun)";
}

}  // namespace
