// The throttle of a transfer on the wire: the request fields that PutThrottleHeaders writes, sent over a
// real loopback connection to the server core and read back there; and the same fields sent by the parent
// requester with the throttle of the gather options, read from real settings files.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "GatherTestSupport.h"
#include "ThrottleEchoServer.h"
#include "core/StringReceiver.h"
#include "crypto/OpenSSLInitialization.h"
#include "gather/GatherOptionsManager.h"
#include "http/client/RelayHTTPRequester.h"
#include "tests/http/client/UpstreamHookDoubles.h"
#include "http/client/ThrottleHeaders.h"
#include "http/server/HTTPResponseReceiver.h"

using namespace gathertest;

namespace {

// The header lines of a request being built, as they go on the wire.
class RequestHeaderText : public HTTPRequestReceiver {
public:
    DataReceiver& StartField(const UStringRef<UTF8>& name) override
    {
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

std::string HeaderLines(const HTTPThrottleSettings& settings)
{
    RequestHeaderText request;
    PutThrottleHeaders(request, settings);
    return request.Text();
}

class ParentThrottleTest : public GatherTest {
protected:
    void SetUp() override
    {
        GatherTest::SetUp();
#ifdef KIV_LIBRARY_DIR
        ::setenv("KIV_LIBPATH", KIV_LIBRARY_DIR, 0);
#endif
        InitializeOpenSSL(false);
        const std::string client = Root() + "/client";
        ::mkdir(client.c_str(), 0755);
        ::mkdir((client + "/KeyStorage").c_str(), 0755);
        SetTriple(false, "TrennavarClient", "GlobalOptions", "StoragePath", client);
    }

    // One GET through the parent requester; what the server received and read back.
    std::string Sent()
    {
        RelayHTTPRequester requester(options, 7, sink, stop);
        HTTPResponse response;
        HTTPResponseMaker maker;
        requester.Get(::URL(Ref(server.URL())), maker(response), HTTPHeaders(), NullOrConstRef<Interruptor>(), false,
                      HTTPRequestOptions());
        EXPECT_EQ(response.status, 200u);
        return response.body;
    }

    GatherOptionsManager options;
    NoNotifications sink;
    UnixPlatform::Event stop;
    ThrottleEchoServer server;
};

}  // namespace

TEST(ThrottleHeaders, WrittenOnlyWhenTheyApply)
{
    EXPECT_EQ(HeaderLines(HTTPThrottleSettings()), "");
    EXPECT_EQ(HeaderLines(HTTPThrottleSettings(0, U8("g"), DynamicThrottleSettings())), "");
    EXPECT_EQ(HeaderLines(HTTPThrottleSettings(1024, U8(""), DynamicThrottleSettings())),
              "x-kiv-download-bytespersecond: 1024\r\n");
    EXPECT_EQ(HeaderLines(HTTPThrottleSettings(0, U8(""), DynamicThrottleSettings(true, 0, 0, 0))),
              "x-kiv-dynamic-enabled: 1\r\nx-kiv-dynamic-maxbytespersecond: 0\r\n"
              "x-kiv-dynamic-minbytespersecond: 0\r\nx-kiv-dynamic-percentage: 0\r\n");
    EXPECT_EQ(HeaderLines(HTTPThrottleSettings(5, U8("IPADDRESS"), DynamicThrottleSettings(true, 9, 1, 150))),
              "x-kiv-download-bytespersecond: 5\r\nx-kiv-download-throttlegroup: IPADDRESS\r\n"
              "x-kiv-dynamic-enabled: 1\r\nx-kiv-dynamic-maxbytespersecond: 9\r\n"
              "x-kiv-dynamic-minbytespersecond: 1\r\nx-kiv-dynamic-percentage: 150\r\n");
}

TEST(ThrottleHeaders, ReadBackByTheServerAcrossALoopbackConnection)
{
    const ThrottleEchoServer server;
    struct Case {
        HTTPThrottleSettings settings;
        std::string readBack;
    };
    const Case cases[] = {
        {HTTPThrottleSettings(), "rate=0\ngroup=\ndynamic=0,0,0,0\n"},
        // The group "ipaddress" in any case stands for the peer; a percentage above 100 counts as 100.
        {HTTPThrottleSettings(2048, U8("IPADDRESS"), DynamicThrottleSettings(true, 9000, 100, 150)),
         "x-kiv-download-bytespersecond: 2048\nx-kiv-download-throttlegroup: IPADDRESS\nx-kiv-dynamic-enabled: 1\n"
         "x-kiv-dynamic-maxbytespersecond: 9000\nx-kiv-dynamic-minbytespersecond: 100\n"
         "x-kiv-dynamic-percentage: 150\nrate=2048\ngroup=127.0.0.1\ndynamic=1,9000,100,100\n"},
        {HTTPThrottleSettings(1, U8("Office 7"), DynamicThrottleSettings()),
         "x-kiv-download-bytespersecond: 1\nx-kiv-download-throttlegroup: Office 7\nrate=1\ngroup=Office 7\n"
         "dynamic=0,0,0,0\n"},
    };
    for (const Case& c : cases) {
        const std::string lines = HeaderLines(c.settings);
        SCOPED_TRACE(lines);
        EXPECT_EQ(server.Exchange(lines), c.readBack);
    }
}

TEST_F(ParentThrottleTest, TheGatherOptionsThrottleGoesFromTheParentRequesterToTheServer)
{
    EXPECT_EQ(Sent(), "rate=0\ngroup=\ndynamic=0,0,0,0\n");  // defaults: no throttle fields at all

    SetClientSetting("_KIVGather_Download_LimitBytesPerSecond", "1024");
    SetClientSetting("_KIVGather_Download_ThrottleGroup", "");
    EXPECT_EQ(Sent(), "x-kiv-download-bytespersecond: 1024\nrate=1024\ngroup=\ndynamic=0,0,0,0\n");

    SetClientSetting("_KIVGather_Download_LimitBytesPerSecond", "0");
    SetClientSetting("_KIVGather_Download_DynamicThrottleEnabled", "1");
    SetClientSetting("_KIVGather_Download_DynamicThrottleMaxBytesPerSecond", "0");
    EXPECT_EQ(Sent(),
              "x-kiv-dynamic-enabled: 1\nx-kiv-dynamic-maxbytespersecond: 0\nx-kiv-dynamic-minbytespersecond: 0\n"
              "x-kiv-dynamic-percentage: 0\nrate=0\ngroup=\ndynamic=1,0,0,0\n");

    // The group's built-in "ipaddress" becomes the requester's address; a stored percentage above 100 is
    // repaired to 100 before it is sent.
    SetClientSetting("_KIVGather_Download_LimitBytesPerSecond", "2048");
    SetClientSetting("_KIVGather_Download_DynamicThrottleEnabled", "0");
    SetClientSetting("_KIVGather_Download_DynamicThrottlePercentage", "150");
    std::string text = ReadFile(RelayFile());
    const std::size_t group =
        text.find("[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVGather_Download_ThrottleGroup]");
    ASSERT_NE(group, std::string::npos);
    text.erase(group, text.find("\n\n", group) + 2 - group);
    WriteFile(RelayFile(), text);
    EXPECT_EQ(Sent(), "x-kiv-download-bytespersecond: 2048\nx-kiv-download-throttlegroup: ipaddress\nrate=2048\n"
                      "group=127.0.0.1\ndynamic=0,0,0,0\n");
    SetClientSetting("_KIVGather_Download_DynamicThrottleEnabled", "1");
    EXPECT_NE(Sent().find("x-kiv-dynamic-percentage: 100\n"), std::string::npos);
}
