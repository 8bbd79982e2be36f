// The throttle of the gather options on the wire: the parent requester, reading its throttle from a
// GatherOptionsManager over real settings files, sends its fields to a loopback peer that records each
// request head.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "GatherTestSupport.h"
#include "crypto/OpenSSLInitialization.h"
#include "gather/GatherOptionsManager.h"
#include "http/client/RelayHTTPRequester.h"
#include "http/server/HTTPResponseReceiver.h"

using namespace gathertest;

namespace {

// Answers every request with an empty 200 and closes; keeps each request head.
class HeadRecorder {
public:
    // Binding with port 0 lets the kernel pick a free port, which getsockname then reads back for
    // URL(). The socket already listens when the thread starts, so a client may connect as soon as
    // the constructor returns.
    HeadRecorder()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 8) != 0)
            throw std::runtime_error("listen");
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // The order matters: the thread polls m_listen until it has been joined, so the socket is
    // closed last. An idle thread sees the stop within one 50 ms poll.
    ~HeadRecorder()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    std::string URL() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/cgi-bin/DownloadRequest"; }

    // The "x-kiv-" lines of the last request, in order.
    std::vector<std::string> LastThrottleLines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> lines;
        // No request yet gives the same empty list as a request without throttle lines; Sent()
        // tells the two apart by checking for status 200.
        if (m_heads.empty()) return lines;
        std::istringstream in(m_heads.back());
        for (std::string line; std::getline(in, line);) {
            // getline splits at the line feed and leaves the carriage return of the HTTP line
            // ending, which would spoil the comparison with the expected text.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.compare(0, 6, "x-kiv-") == 0) lines.push_back(line);
        }
        return lines;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            // A timeout or an error goes back to the loop condition, which is where m_stop is
            // noticed.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            std::string head;
            char buffer[4096];
            // A head can arrive in several pieces, so reading goes on until the blank line that
            // ends it. A client that closes, or stays silent for five seconds, ends the loop too,
            // and what came so far is recorded.
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd c{fd, POLLIN, 0};
                if (::poll(&c, 1, 5000) <= 0) break;
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Stored before the answer goes out, so the head is already there when the
                // requester's Get returns and the test reads it.
                m_heads.push_back(head);
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    int m_listen = -1;
    uint16_t m_port = 0;
    // Atomic because the destructor sets it on the test's thread while Serve reads it on its own.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads;
};

class NoNotifications : public IncomingNotificationSink {
public:
    void QueueNotification(const UStringRef<UTF8>&) override {}
};

class ParentThrottleTest : public GatherTest {
protected:
    void SetUp() override
    {
        GatherTest::SetUp();
#ifdef KIV_LIBRARY_DIR
        ::setenv("KIV_LIBPATH", KIV_LIBRARY_DIR, 0);
#endif
        InitializeOpenSSL(false);
        // These folders are made before the setting below names the first of them as the client's
        // storage path.
        const std::string client = Root() + "/client";
        ::mkdir(client.c_str(), 0755);
        ::mkdir((client + "/KeyStorage").c_str(), 0755);
        SetTriple(false, "TrennavarClient", "GlobalOptions", "StoragePath", client);
    }

    // Each call builds a new requester over the fixture's one GatherOptionsManager, so a setting
    // changed between two calls has to reach the wire through that same manager.
    std::vector<std::string> Sent()
    {
        RelayHTTPRequester requester(options, 7, sink, stop);
        HTTPResponse response;
        HTTPResponseMaker maker;
        requester.Get(::URL(Ref(peer.URL())), maker(response), HTTPHeaders(), NullOrConstRef<Interruptor>(), false,
                      HTTPRequestOptions());
        EXPECT_EQ(response.status, 200u);
        return peer.LastThrottleLines();
    }

    GatherOptionsManager options;
    NoNotifications sink;
    UnixPlatform::Event stop;
    HeadRecorder peer;
};

}  // namespace

TEST_F(ParentThrottleTest, TheGatherOptionsThrottleReachesThePeer)
{
    EXPECT_EQ(Sent(), std::vector<std::string>{});  // defaults: no throttle fields at all

    SetClientSetting("_KIVGather_Download_LimitBytesPerSecond", "1024");
    // A group stored as empty sends no group line, so the rate stands alone. A group that is not
    // stored at all behaves differently, as the last part of this test shows.
    SetClientSetting("_KIVGather_Download_ThrottleGroup", "");
    EXPECT_EQ(Sent(), std::vector<std::string>{"x-kiv-download-bytespersecond: 1024"});

    // A limit of 0 drops the fixed-rate line, while the enabled dynamic throttle sends all four of
    // its fields, zeros included.
    SetClientSetting("_KIVGather_Download_LimitBytesPerSecond", "0");
    SetClientSetting("_KIVGather_Download_DynamicThrottleEnabled", "1");
    SetClientSetting("_KIVGather_Download_DynamicThrottleMaxBytesPerSecond", "0");
    const std::vector<std::string> zeros{"x-kiv-dynamic-enabled: 1", "x-kiv-dynamic-maxbytespersecond: 0",
                                         "x-kiv-dynamic-minbytespersecond: 0", "x-kiv-dynamic-percentage: 0"};
    EXPECT_EQ(Sent(), zeros);

    // The group's default goes with a rate; a stored percentage above 100 is repaired before it is sent.
    SetClientSetting("_KIVGather_Download_LimitBytesPerSecond", "2048");
    SetClientSetting("_KIVGather_Download_DynamicThrottleEnabled", "0");
    SetClientSetting("_KIVGather_Download_DynamicThrottlePercentage", "150");
    std::string text = ReadFile(RelayFile());
    const std::size_t group = text.find("[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVGather_Download_ThrottleGroup]");
    // Without this stop, the erase below would get npos as its start and throw std::out_of_range.
    ASSERT_NE(group, std::string::npos);
    // Cuts the section from its header through the blank line after it, the 2 covering both line
    // feeds. The group is then missing instead of empty, so its default applies.
    text.erase(group, text.find("\n\n", group) + 2 - group);
    WriteFile(RelayFile(), text);
    // The stored 150 does not show here, because a disabled dynamic throttle sends none of its
    // fields.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"x-kiv-download-bytespersecond: 2048",
                                                "x-kiv-download-throttlegroup: ipaddress"}));
    SetClientSetting("_KIVGather_Download_DynamicThrottleEnabled", "1");
    // The percentage is the last of the dynamic fields, so back() picks it out: 150 was stored and
    // 100 is sent.
    EXPECT_EQ(Sent().back(), "x-kiv-dynamic-percentage: 100");
}
