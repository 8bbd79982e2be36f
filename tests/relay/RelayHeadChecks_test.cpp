// The real relay program in authenticating mode, where every plain request is sent to https: the redirect
// names only a checked authority, bad heads are answered 400, and the answers of the relay's own hook say
// that the connection ends.

#include <gtest/gtest.h>

#include <string>

#include "RelayProcess.h"
#include "support/HTTPTestClient.h"

using namespace relaytest;

namespace {

// Sends the bytes on a new loopback connection and reads until the relay closes it (or 30 s of silence: less than
// the relay's own idle time-out, so that only a close of its own counts). closed tells which.
std::string Exchange(uint16_t port, const std::string& request, bool& closed)
{
    return testpeer::ExchangeUntilClosed(port, request, "", 30000, &closed);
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
