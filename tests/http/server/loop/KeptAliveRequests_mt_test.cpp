// The requests of one kept-alive connection on a real loopback server: each is read into the request its
// predecessor came in, and each sees only its own head.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../ServerFixture.h"
#include "http/server/HTTPText.h"

namespace {

// Notes, on the server thread, every request it takes up: which object it is and what it holds.
class RecordingServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;
    struct Seen {
        const HTTPRequestParameters* object;
        std::string head;
    };
    std::vector<Seen> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

protected:
    void OnNewRequest(const HTTPRequestPtr& request) override
    {
        std::string head = HTTPText::Std(request->method.Name()) + " " +
                           HTTPText::Std(request->url.UTextWithFragment()) + "\n";
        for (auto h = request->headers.begin(); h != request->headers.end(); ++h)
            head += HTTPText::Std(h.Name()) + "=" + HTTPText::Std(h.Value()) + "\n";
        head += request->closeAfterResponse ? "close" : "keep";
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(Seen{request.get(), head});
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

class KeptAliveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.Write("a.txt", "A");
        root.Write("b.txt", "B");
        server = RunningServer::With<RecordingServer>(TestConfiguration(root.Path()));
    }
    std::vector<RecordingServer::Seen> Seen() { return static_cast<RecordingServer&>(server->Server()).Requests(); }

    LoggerScope log;
    TempDir root;
    std::unique_ptr<RunningServer> server;
};

TEST_F(KeptAliveTest, EachRequestOfAConnectionSeesOnlyItsOwnHead)
{
    // Heads of every size and kind, the last two sent together (the second then starts from bytes already
    // read); an HTTP/1.0 head that asks to keep the connection.
    const std::vector<std::string> heads = {
        "GET /a.txt HTTP/1.0\r\nHost: one\r\nConnection: keep-alive\r\nX-Long: " + std::string(600, 'x') +
            "\r\nX-Many: 1\r\nx-many: 2\r\n\r\n",
        "GET /b.txt?q=2 HTTP/1.1\r\nHost: two\r\n\r\n",
        "GET /a.txt HTTP/1.1\r\nHost: three\r\nX-Folded: a\r\n b\r\nAccept: */*\r\n\r\n",
        "GET /b.txt HTTP/1.1\r\nHost: four\r\n\r\n",
        "GET /a.txt HTTP/1.1\r\nHost: five\r\nConnection: close\r\n\r\n",
    };
    // The same heads on connections of their own, for comparison.
    for (const std::string& head : heads) {
        Client client(server->Port());
        client.Send(head);
        ASSERT_FALSE(client.ReadResponse().empty()) << head;
    }
    const std::vector<RecordingServer::Seen> alone = Seen();
    ASSERT_EQ(alone.size(), heads.size());

    Client client(server->Port());
    for (std::size_t i = 0; i + 2 < heads.size(); ++i) {
        client.Send(heads[i]);
        ASSERT_FALSE(client.ReadResponse().empty()) << heads[i];
    }
    client.Send(heads[heads.size() - 2] + heads.back());
    EXPECT_EQ(Body(client.ReadResponse()), "B");
    EXPECT_EQ(Body(client.ReadResponse()), "A");
    EXPECT_TRUE(client.Closes());

    std::vector<RecordingServer::Seen> seen = Seen();
    ASSERT_EQ(seen.size(), 2 * heads.size());
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(heads.size()));
    for (std::size_t i = 0; i < heads.size(); ++i) {
        EXPECT_EQ(seen[i].head, alone[i].head) << i;
        // Read into the request its predecessor came in: a kept-alive request costs no new one.
        EXPECT_EQ(seen[i].object, seen[0].object) << i;
    }
}

}  // namespace
