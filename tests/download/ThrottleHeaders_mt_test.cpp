// The throttle of a transfer on the wire: the request fields written by PutThrottleHeaders, sent over a real
// loopback connection to the server core, and read back there as the server paces its answer.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "DownloadTestSupport.h"
#include "core/StringReceiver.h"
#include "http/client/ThrottleHeaders.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPServer.h"
#include "http/server/HTTPText.h"
#include "http/server/ServerSocket.h"

using namespace downloadtest;

namespace {

// The header lines of a request being built, as they go on the wire.
class RequestHeaderText : public HTTPRequestReceiver {
public:
    DataReceiver& StartField(const UStringRef<UTF8>& name) override
    {
        // The name goes into m_text at once, while the value gathers in m_value through the
        // returned receiver. EndField must follow before the next StartField, or this clear drops
        // the value.
        m_value.clear();
        m_text += Str(name) + ": ";
        return m_receiver(m_value);
    }
    void EndField() override { m_text += m_value + "\r\n"; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    std::string m_value;
    StringReceiver m_receiver;
};

// Gives an empty string when PutThrottleHeaders writes no field. Otherwise each line ends with
// CRLF, which Exchange relies on when it places the lines straight into its request.
std::string HeaderLines(const HTTPThrottleSettings& settings)
{
    RequestHeaderText request;
    PutThrottleHeaders(request, settings);
    return request.Text();
}

// Answers every request with the throttle the server reads from it, one field per line.
class ThrottleEchoServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;

protected:
    bool ProcessExternalRequest(const HTTPRequestPtr& request, const std::atomic<bool>&,
                                const HTTPServerConfiguration&) override
    {
        // The client address is needed because the group may stand for the peer: "IPADDRESS" sent
        // over loopback is read back as 127.0.0.1.
        const HTTPThrottleSettings t = ReadThrottleSettings(request->headers, request->clientAddress);
        const std::string body = "rate=" + std::to_string(t.bytesPerSecond) + "\ngroup=" + Str(t.throttleGroup.Ref()) +
                                 "\ndynamic=" + std::to_string(t.dynamic.enabled) + "," +
                                 std::to_string(t.dynamic.maxBytesPerSecond) + "," +
                                 std::to_string(t.dynamic.minBytesPerSecond) + "," +
                                 std::to_string(unsigned(t.dynamic.percentage)) + "\n";
        Pool().SendResponse(request, HTTPResponse(200, Ref(body)));
        return true;
    }
};

class LoopbackServer {
public:
    LoopbackServer()
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kivthrottle.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        m_root = pattern;
        m_configuration.SetDefaults();
        m_configuration.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
        // Port 0 lets the kernel pick a free port, so test runs side by side do not compete for a
        // fixed one. The number chosen is read back with getsockname once the socket is bound.
        m_configuration.PortNumber = 0;
        m_configuration.ServerRootPath = FileLocation(Ref(m_root));
        if (!TryBindWithRetry(m_configuration, m_stop, &m_sockets)) throw std::runtime_error("bind");
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(m_sockets.front()->Descriptor(), reinterpret_cast<sockaddr*>(&address), &length);
        // The port is read while m_sockets still belongs to this object alone; the server is
        // handed a pointer to it on the next line. getsockname gives the port in network byte
        // order, hence ntohs.
        m_port = ntohs(address.sin_port);
        m_server = std::make_unique<ThrottleEchoServer>(m_configuration, HTTPPlugInDispatch::None(), m_stop, &m_sockets);
        // Started last, because the thread uses m_server through this. A throw earlier in the
        // constructor therefore leaves no running thread behind.
        m_thread = std::thread([this] { m_server->Run(); });
    }
    ~LoopbackServer()
    {
        // The order matters: the event asks Run to return, the join waits until it has, and only
        // then may the server that Run was using be destroyed. The rmdir at the end removes the
        // directory only if it is empty.
        m_stop.SetEvent();
        m_thread.join();
        m_server.reset();
        ::rmdir(m_root.c_str());
    }

    // Sends one request with the extra header lines and returns the body of the answer.
    std::string Exchange(const std::string& headerLines) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            throw std::runtime_error("connect");
        }
        // The final CRLF makes the blank line that ends the request header, because the Host line
        // and each extra line already end with their own. MSG_NOSIGNAL turns a write to a closed
        // connection into an error instead of a SIGPIPE that would end the test process.
        const std::string request = "GET /throttle HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headerLines + "\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string response;
        char buffer[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // The 5000 ms limit applies to each wait, not to the whole exchange. A timeout, an
            // error or the peer closing all end the loop, and whatever arrived until then is
            // judged below.
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            response.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        // The body starts 4 characters on, after the blank line's CRLF CRLF. Without that
        // separator the text is returned with a marker in front, so it cannot equal an expected
        // body and shows up in the failure message.
        const std::size_t body = response.find("\r\n\r\n");
        return body == std::string::npos ? "(no answer) " + response : response.substr(body + 4);
    }

private:
    std::string m_root;
    HTTPServerConfiguration m_configuration;
    UnixPlatform::Event m_stop;
    // This, the configuration and the event are passed to the server, so they are declared before
    // m_server: members are destroyed in reverse order, and these outlive it.
    ServerSocketVector m_sockets;
    std::unique_ptr<ThrottleEchoServer> m_server;
    std::thread m_thread;
    uint16_t m_port = 0;
};

}  // namespace

TEST(ThrottleHeaders, WrittenOnlyWhenTheyApply)
{
    EXPECT_EQ(HeaderLines(HTTPThrottleSettings()), "");
    // A group without a rate writes nothing, as it has no limit to share.
    EXPECT_EQ(HeaderLines(HTTPThrottleSettings(0, U8("g"), DynamicThrottleSettings())), "");
    EXPECT_EQ(HeaderLines(HTTPThrottleSettings(1024, U8(""), DynamicThrottleSettings())),
              "x-kiv-download-bytespersecond: 1024\r\n");
    // Enabling alone decides whether the dynamic fields are written: all four appear even though
    // the numbers are zero.
    EXPECT_EQ(HeaderLines(HTTPThrottleSettings(0, U8(""), DynamicThrottleSettings(true, 0, 0, 0))),
              "x-kiv-dynamic-enabled: 1\r\nx-kiv-dynamic-maxbytespersecond: 0\r\n"
              "x-kiv-dynamic-minbytespersecond: 0\r\nx-kiv-dynamic-percentage: 0\r\n");
    // The percentage of 150 goes out unchanged. Limiting it to 100 is the reader's part, as the
    // loopback test shows.
    EXPECT_EQ(HeaderLines(HTTPThrottleSettings(5, U8("IPADDRESS"), DynamicThrottleSettings(true, 9, 1, 150))),
              "x-kiv-download-bytespersecond: 5\r\nx-kiv-download-throttlegroup: IPADDRESS\r\n"
              "x-kiv-dynamic-enabled: 1\r\nx-kiv-dynamic-maxbytespersecond: 9\r\n"
              "x-kiv-dynamic-minbytespersecond: 1\r\nx-kiv-dynamic-percentage: 150\r\n");
}

TEST(ThrottleHeaders, ReadBackByTheServerAcrossALoopbackConnection)
{
    // One server answers all cases; each Exchange opens a connection of its own.
    const LoopbackServer server;
    struct Case {
        HTTPThrottleSettings settings;
        std::string readBack;
    };
    const Case cases[] = {
        {HTTPThrottleSettings(), "rate=0\ngroup=\ndynamic=0,0,0,0\n"},
        {HTTPThrottleSettings(1024, U8(""), DynamicThrottleSettings()), "rate=1024\ngroup=\ndynamic=0,0,0,0\n"},
        {HTTPThrottleSettings(0, U8(""), DynamicThrottleSettings(true, 0, 0, 0)), "rate=0\ngroup=\ndynamic=1,0,0,0\n"},
        // The group "ipaddress" in any case stands for the peer; a percentage above 100 counts as 100.
        {HTTPThrottleSettings(2048, U8("IPADDRESS"), DynamicThrottleSettings(true, 9000, 100, 150)),
         "rate=2048\ngroup=127.0.0.1\ndynamic=1,9000,100,100\n"},
        {HTTPThrottleSettings(1, U8("Office 7"), DynamicThrottleSettings()), "rate=1\ngroup=Office 7\ndynamic=0,0,0,0\n"},
    };
    for (const Case& c : cases) {
        const std::string lines = HeaderLines(c.settings);
        // Adds the lines sent to any failure message, which tells the cases apart.
        SCOPED_TRACE(lines);
        EXPECT_EQ(server.Exchange(lines), c.readBack);
    }
}
