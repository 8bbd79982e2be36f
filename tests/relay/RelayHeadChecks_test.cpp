// The real relay program in authenticating mode, where every plain request is sent to https: the redirect
// names only a checked authority, bad heads are answered 400, and the answers of the relay's own hook say
// that the connection ends.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "RelayProcess.h"

using namespace relaytest;

namespace {

// Sends the bytes on a new loopback connection and reads until the relay closes it (or 30 s of silence).
// closed tells which.
std::string Exchange(uint16_t port, const std::string& request, bool& closed)
{
    closed = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return received;
}

std::string Field(const std::string& response, const std::string& name)
{
    const std::string head = response.substr(0, response.find("\r\n\r\n") + 2);
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

TEST(RelayHeadChecks, RedirectsOnlyToACheckedAuthorityAndRefusesBadHeads)
{
    RelayRoot root;
    root.InstallClientCredentials();
    root.Set("KIVRelay_Comm_Authenticating", "1");
    root.WriteSettings();
    root.WriteWebFile("a.txt", "secure\n");
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const std::string authority = "127.0.0.1:" + std::to_string(root.Port());
    bool closed = false;

    const std::string redirected = Exchange(
        root.Port(), "GET /a.txt?x=1 HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n", closed);
    EXPECT_EQ(redirected.compare(0, 13, "HTTP/1.1 301 "), 0) << redirected;
    EXPECT_EQ(Field(redirected, "Location"), "https://" + authority + "/a.txt?x=1");

    const std::string refused[] = {
        "GET /a.txt HTTP/1.1\r\nHost: evil.example\"><b>x\r\n\r\n",
        "GET /a.txt HTTP/1.1\r\nHost: " + authority + "@evil.example\r\n\r\n",
        "GET /a.txt HTTP/1.1\r\nHost: " + authority + "\r\nHost: evil.example\r\n\r\n",
        "GET /a.txt HTTP/1.1\r\nHost: " + authority + "\r\nx-kiv-client-id: 1" + std::string(1, '\0') + "2\r\n\r\n",
        "GET /a.txt HTTP/1.1\r\n\r\n",  // an authority is needed to redirect
    };
    for (const std::string& request : refused) {
        const std::string r = Exchange(root.Port(), request, closed);
        EXPECT_EQ(r.compare(0, 13, "HTTP/1.1 400 "), 0) << request << "\n" << r;
        EXPECT_EQ(r.find("evil"), std::string::npos) << r;
        EXPECT_EQ(Field(r, "Connection"), "close") << request;
        EXPECT_TRUE(closed) << request;
    }

    // Answered by the relay's own hook and never read again: said so.
    const std::string dmz = Exchange(
        root.Port(), "GET /a.txt HTTP/1.1\r\nHost: " + authority + "\r\nx-kiv-dmz-persistent-header: 1\r\n\r\n",
        closed);
    EXPECT_EQ(dmz.compare(0, 13, "HTTP/1.1 403 "), 0) << dmz;
    EXPECT_EQ(Field(dmz, "Connection"), "close");
    EXPECT_TRUE(closed);
}

}  // namespace
