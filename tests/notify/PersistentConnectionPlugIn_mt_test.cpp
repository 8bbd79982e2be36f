// "OpenPersistentConnection" on a plain loopback server: what is refused before the TLS checks.
#include <string>
#include <vector>

#include "http/server/HTTPPlugInRegistry.h"
#include "http/server/ServerFixture.h"
#include "notify/PersistentConnectionPlugIn.h"
#include "NotifyTestSupport.h"

using namespace notifytest;

namespace {

class PersistentConnectionPlugInTest : public NotifyTest {
protected:
    void SetUp() override
    {
        NotifyTest::SetUp();
        registry.Register(new PersistentConnectionPlugIn(
            [this](const URL&, uint64_t id) { opened.push_back(id); },
            [] { return URL(U8("https://parent.example.test:52311")); }));
        server = std::make_unique<RunningServer>(TestConfiguration(root.Path()), registry);
    }
    void TearDown() override
    {
        server.reset();
        NotifyTest::TearDown();
    }
    std::string Request(const std::string& method)
    {
        Client client(server->Port());
        client.Send(method + " /OpenPersistentConnection?computer-id=12 HTTP/1.1\r\nHost: relay:52311\r\n\r\n");
        return client.ReadResponse();
    }

    TempDir root;
    HTTPPlugInRegistry registry;
    std::unique_ptr<RunningServer> server;
    std::vector<uint64_t> opened;
};

TEST_F(PersistentConnectionPlugInTest, RefusesPostsAndRedirectsPlainRequests)
{
    const std::string post = Request("POST");
    EXPECT_EQ(0u, post.find("HTTP/1.1 405")) << post;
    const std::string get = Request("GET");
    EXPECT_EQ(0u, get.find("HTTP/1.1 301")) << get;
    EXPECT_NE(std::string::npos, get.find("https://")) << get;
    EXPECT_TRUE(opened.empty());
}

}  // namespace
