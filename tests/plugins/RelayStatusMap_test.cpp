// The relay-status map: its JSON form both ways, and "relay-status" through a real server on 127.0.0.1 merging
// child relays' posts (plain and deflated) into the shared map, with malformed or oversized posts changing
// nothing.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "PlugInsTestSupport.h"
#include "core/NumeralTooLarge.h"
#include "formats/JSONParser.h"
#include "logging/CapturedLog.h"
#include "notify/TryParseJSONBody.h"
#include "platform/ZlibFilter.h"
#include "plugins/RelayStatusMap.h"

using namespace pluginstest;

namespace {

std::string Std(const UStringRef<UTF8>& text) { return std::string(text.begin(), text.end()); }

std::string Deflate(const std::string& text) { return Compress(ConstData(text.data(), text.data() + text.size())); }

std::string Written(const RelayStatusMap& map) { return Std(JSONSerialize(map).Ref()); }

TEST(RelayStatusMapJSON, WritesRelaysAndSitesInOrder)
{
    RelayStatusMap map;
    EXPECT_EQ(Written(map), "[]");
    map[9];
    map[3][CopiedUString<UTF8>(U8("b.example.test \"s\""))] = 4294967295u;
    map[3][CopiedUString<UTF8>(U8("a.example.test"))] = 0;
    EXPECT_EQ(Written(map), R"([{"ComputerID":3,"Status":[{"SiteURL":"a.example.test","SiteVersion":0},)"
                            R"({"SiteURL":"b.example.test \"s\"","SiteVersion":4294967295}]},)"
                            R"({"ComputerID":9,"Status":[]}])");
    map[9223372036854775808ull];
    EXPECT_THROW(Written(map), NumeralTooLarge);
}

TEST(RelayStatusMapJSON, ReadingMergesIntoTheTargetAndKeepsWhatWasReadBeforeAFailure)
{
    RelayStatusMap map;
    map[1][CopiedUString<UTF8>(U8("old"))] = 1;
    JSONSerialize(ParseJSONToTree(U8(R"([{"Status":[{"SiteVersion":2,"SiteURL":"s","x":1}],"ComputerID":7},)"
                                     R"({"ComputerID":7,"Status":[{"SiteURL":"t","SiteVersion":3},{"SiteURL":"s","SiteVersion":5}]}])")),
                  map);
    EXPECT_EQ(Written(map), R"([{"ComputerID":1,"Status":[{"SiteURL":"old","SiteVersion":1}]},)"
                            R"({"ComputerID":7,"Status":[{"SiteURL":"s","SiteVersion":5},{"SiteURL":"t","SiteVersion":3}]}])");
    RelayStatusMap partial;
    EXPECT_THROW(JSONSerialize(ParseJSONToTree(U8(R"([{"ComputerID":2,"Status":[]},{"ComputerID":-1,"Status":[]}])")),
                               partial),
                 NumeralTooLarge);
    EXPECT_EQ(partial.size(), 1u);
    EXPECT_THROW(JSONSerialize(ParseJSONToTree(U8(R"([{"ComputerID":2,"Status":[{"SiteURL":"s","SiteVersion":4294967296}]}])")),
                               partial),
                 NumeralTooLarge);
}

class RelayStatusPlugInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.Write("www/.keep", "");
        registry.Register(std::make_unique<IncomingRelayStatusPlugIn>(shared));
        server = std::make_unique<PlugInServer>(root.Path() + "/www", registry);
    }
    Reply PostFile(const std::string& bytes, const std::string& options = "")
    {
        const std::string file = root.Write("post.bin", bytes);
        return Curl(options + " --data-binary @'" + file + "' '" + server->Url("relay-status") + "'");
    }
    std::string Shared() { return Written(*shared.Acquire()); }

    KivRoot root;
    SharedRelayStatusMap shared;
    HTTPPlugInRegistry registry;
    std::unique_ptr<PlugInServer> server;
};

TEST_F(RelayStatusPlugInTest, PostsReplaceTheirRelaysEntriesWhole)
{
    EXPECT_EQ(Curl("'" + server->Url("relay-status") + "'").status, 405);
    EXPECT_EQ(PostFile("[]").status, 200);
    EXPECT_EQ(Shared(), "[]");

    EXPECT_EQ(PostFile(R"([{"ComputerID":7,"Status":[{"SiteURL":"a","SiteVersion":1},{"SiteURL":"b","SiteVersion":2}]}])").status, 200);
    const std::string deflated =
        Deflate(R"([{"ComputerID":8,"Status":[]},{"ComputerID":7,"Status":[{"SiteURL":"b","SiteVersion":3}]}])");
    const Reply reply = PostFile(deflated, "-H 'Content-Encoding: DeFlate'");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), "");
    EXPECT_EQ(Shared(), R"([{"ComputerID":7,"Status":[{"SiteURL":"b","SiteVersion":3}]},{"ComputerID":8,"Status":[]}])");
}

TEST_F(RelayStatusPlugInTest, ABadPostIsRefusedAndChangesNothing)
{
    ASSERT_EQ(PostFile(R"([{"ComputerID":7,"Status":[]}])").status, 200);
    const std::string before = Shared();
    const struct {
        std::string body;
        std::string options;
        int status;
    } cases[] = {
        {"", "", 400},
        {"not json", "", 400},
        {R"([{"ComputerID":8}])", "", 400},
        {R"([{"ComputerID":8,"Status":[{"SiteURL":"a","SiteVersion":4294967296}]}])", "", 400},
        {R"([{"ComputerID":-8,"Status":[]}])", "", 400},
        {R"([{"ComputerID":9,"Status":[]},{"ComputerID":"x","Status":[]}])", "", 400},
        {"[]", "-H 'Content-Encoding: deflate'", 400},
        {std::string(IncomingRelayStatusPlugIn::cMaximumBodySize + 1, ' '), "", 413},
        {Deflate(std::string(IncomingRelayStatusPlugIn::cMaximumBodySize + 1, ' ')),
         "-H 'Content-Encoding: deflate'", 413},
    };
    CapturedLog log;
    const std::string critical = "critical: Uncaught exception in plugin relay-status with client 127.0.0.1: ";
    size_t refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60) + " " + c.options);
        const Reply reply = PostFile(c.body, c.options);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(Shared(), before);
        // Each refusal is logged with the sender and the reason.
        EXPECT_EQ(log.CountStartingWith(critical), ++refused);
    }
    EXPECT_TRUE(log.Has(critical + "NoJSONValue"));
    EXPECT_TRUE(log.Has(critical + "NumeralTooLarge"));
    EXPECT_TRUE(log.Has(critical + "The JSON body exceeds 16 MiB."));
    // Nesting past the bound is refused while parsing, before any tree is built.
    EXPECT_EQ(PostFile(std::string(cMaxJSONBodyDepth + 1, '[') + std::string(cMaxJSONBodyDepth + 1, ']')).status, 400);
    EXPECT_TRUE(log.Has(critical + "InvalidJSON"));
}

}  // namespace

// Authenticating: a child's certificate names it, and it reports itself and the relays below it only.
TEST(RelayStatusPlugInAuthenticating, KeepsOnlyTheSenderAndTheRelaysBelowIt)
{
    StartOpenSSL();
    KivRoot root;
    root.Write("www/.keep", "");
    SharedRelayStatusMap shared;
    RouteTable routes;
    routes.hops[8] = ClientRoute(ThroughRelay, 7);
    routes.hops[9] = ClientRoute(ThroughRelay, 6);
    HTTPPlugInRegistry registry;
    registry.Register(std::make_unique<IncomingRelayStatusPlugIn>(shared, true, routes));
    PlugInServer server(root.Path() + "/www", registry, true);
    MakeClientPair(root.Path() + "/seven", "7");
    MakeClientPair(root.Path() + "/nobody", "");
    const std::string file =
        root.Write("post.json", R"([{"ComputerID":7,"Status":[]},{"ComputerID":8,"Status":[]},)"
                                R"({"ComputerID":9,"Status":[{"SiteURL":"a","SiteVersion":1}]}])");
    const auto post = [&](const std::string& pair) {
        return Curl("--interface 127.0.0.2 --cert '" + pair + "/cert.pem' --key '" + pair + "/key.pem' --data-binary @'" +
                    file + "' '" + server.Url("relay-status", true) + "'");
    };
    EXPECT_EQ(post(root.Path() + "/nobody").status, 200);
    EXPECT_EQ(Written(*shared.Acquire()), "[]");
    EXPECT_EQ(post(root.Path() + "/seven").status, 200);
    EXPECT_EQ(Written(*shared.Acquire()), R"([{"ComputerID":7,"Status":[]},{"ComputerID":8,"Status":[]}])");
}
