// The real relay program, otherwise idle, and the honest clients behind one address translator: 100 reports of
// 64 KiB from 127.0.0.2, all in their bodies at the same time (more than one address's share of 63 of the road's
// 250 threads, were each body to hold its thread). Nobody else asks for the threads, so every report is answered
// as stored: the share binds only when the road is contended.
//
// Verdicts count answers, never time.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RelayProcess.h"

using namespace relaytest;

namespace {

using Clock = std::chrono::steady_clock;

const std::size_t cReportBytes = 64 * 1024;
const std::size_t cPiece = 4 * 1024;

struct Reporter {
    int socket = -1;
    std::string received;
    bool closed = false;
};

std::string ReportHead()
{
    return "POST /cgi-bin/qvtrennavar/PostResults.exe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(cReportBytes) + "\r\n\r\n";
}

// Reads what has come on every open connection, waiting at most the time for something.
void Read(std::vector<Reporter>& reporters, int milliseconds)
{
    std::vector<pollfd> polls;
    std::vector<Reporter*> owners;
    for (Reporter& r : reporters) {
        if (r.closed) continue;
        polls.push_back(pollfd{r.socket, POLLIN, 0});
        owners.push_back(&r);
    }
    if (polls.empty()) return;
    ::poll(polls.data(), polls.size(), milliseconds);
    for (std::size_t k = 0; k < polls.size(); ++k) {
        if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(owners[k]->socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            owners[k]->received.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) owners[k]->closed = true;
    }
}

std::size_t Count(const std::vector<Reporter>& reporters, bool (*matches)(const Reporter&))
{
    std::size_t n = 0;
    for (const Reporter& r : reporters) n += matches(r);
    return n;
}

bool Answered(const Reporter& r) { return !r.received.empty(); }
bool Stored(const Reporter& r)
{
    return r.received.compare(0, 13, "HTTP/1.1 200 ") == 0 &&
           r.received.find("x-tavrix-itclient-status: 1") != std::string::npos;
}

TEST(RelayCrowdBehindOneAddress, AHundredSlowReportersOnAnIdleRelayAreAllAnswered)
{
    RelayRoot root;
    root.Set("KIVRelay_HTTPServer_ReadTimeOut", cLongReadTimeOut);
    root.WriteSettings();
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();

    const std::size_t count = 100;
    std::vector<Reporter> reporters(count);
    std::vector<std::string> bodies(count);
    const std::string head = ReportHead();
    for (std::size_t i = 0; i < count; ++i) {
        bodies[i] = "report " + std::to_string(i) + " ";
        bodies[i].resize(cReportBytes, 'r');
        reporters[i].socket = ConnectFrom(Loopback(2), root.Port(), testpeer::Handshake::Done);
        ASSERT_GE(reporters[i].socket, 0);
        const std::string first = head + bodies[i].substr(0, cPiece);
        ASSERT_EQ(::send(reporters[i].socket, first.data(), first.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(first.size()));
    }
    // Every report waits in its body at once (read by the relay's loop, or on a thread where bodies are not
    // collected): none is answered, and so none refused, while its body is not whole.
    for (int pass = 0; pass < 20 && Count(reporters, Answered) == 0; ++pass) Read(reporters, 50);
    EXPECT_EQ(Count(reporters, Answered), 0u) << "refused while their bodies were coming: the first answer "
                                              << reporters[0].received.substr(0, 300);

    // The rest of each body, a piece for each in turn.
    for (std::size_t at = cPiece; at < cReportBytes; at += cPiece) {
        for (std::size_t i = 0; i < count; ++i)
            if (!reporters[i].closed) ::send(reporters[i].socket, bodies[i].data() + at, cPiece, MSG_NOSIGNAL);
        Read(reporters, 0);
    }
    const auto answersBy = Clock::now() + cBodyPatience;
    while (Count(reporters, Answered) < count && Clock::now() < answersBy) Read(reporters, 100);
    const std::size_t stored = Count(reporters, Stored);
    EXPECT_EQ(stored, count) << stored << " of " << count << " stored; the first answer "
                             << reporters[0].received.substr(0, 300);
    for (Reporter& r : reporters) ::close(r.socket);
    EXPECT_EQ(relay.WaitExit(0), -1) << "the relay ended: " << relay.Stderr();
}

}  // namespace
