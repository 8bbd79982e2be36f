// The request side of the channel on a request value: forwarded addresses, the Referer check, languages,
// request URLs, Content-Length and the response adapters of the CGI-style plug-ins.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "../PlugInTestSupport.h"
#include "core/IPAddressText.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPText.h"
#include "http/server/plugin/HttpHandlerResponseReceiver.h"

namespace {

class InterfaceTest : public ::testing::Test {
protected:
    InterfaceTest() { configuration.SetDefaults(); }

    std::unique_ptr<HTTPPlugInInterface> Channel(std::initializer_list<std::pair<const char*, const char*>> headers,
                                                 const char* url = "/p?q=1", const char* peer = "127.0.0.1")
    {
        auto request = std::make_shared<HTTPRequestParameters>(ConnectedSocket());
        request->url = URL(HTTPText::Ref(url));
        request->clientAddress = TextToIPAddress(HTTPText::Bytes(peer));
        for (const auto& h : headers) request->headers.Add(HTTPText::Ref(h.first), HTTPText::Ref(h.second));
        return std::make_unique<HTTPPlugInInterface>(request, stop, configuration);
    }

    HTTPServerConfiguration configuration;
    std::atomic<bool> stop{false};
};

std::string Address(const IPAddressUnified& address)
{
    return HTTPText::AddressText(address);
}

TEST_F(InterfaceTest, ForwardedForIsBelievedOnlyFromTrustedProxies)
{
    EXPECT_EQ(Address(Channel({{"X-Forwarded-For", "10.1.2.3"}})->GetForwardedOrClientIPAddress()), "127.0.0.1");

    SetTrustedForwardingProxies({TextToIPAddress(ConstData("127.0.0.1"))});
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"10.1.2.3, 10.9.9.9", "10.9.9.9"},
        {"10.1.2.3", "10.1.2.3"},
        {"10.1.2.3, 127.0.0.1", "10.1.2.3"},
        {"not-an-address, 10.9.9.9", "10.9.9.9"},
        {"10.9.9.9, not-an-address", "127.0.0.1"},
        {"", "127.0.0.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Address(Channel({{"X-Forwarded-For", c.value}})->GetForwardedOrClientIPAddress()), c.expected)
            << c.value;
    // Several headers form one list, the last header at its right end.
    EXPECT_EQ(Address(Channel({{"X-Forwarded-For", "10.9.9.9"}, {"X-Forwarded-For", "10.1.2.3, 127.0.0.1"}})
                          ->GetForwardedOrClientIPAddress()),
              "10.1.2.3");
    EXPECT_EQ(Address(Channel({{"X-Forwarded-For", "10.9.9.9"}, {"X-Forwarded-For", "10.1.2.3"}}, "/p", "127.0.0.2")->GetForwardedOrClientIPAddress()),
              "127.0.0.2");

    // Computed once: a header changed afterwards is not looked at again.
    auto channel = Channel({{"X-Forwarded-For", "10.1.2.3"}});
    EXPECT_EQ(Address(channel->GetForwardedOrClientIPAddress()), "10.1.2.3");
    channel->Parameters()->headers = HTTPHeaders();
    EXPECT_EQ(Address(channel->GetForwardedOrClientIPAddress()), "10.1.2.3");
    SetTrustedForwardingProxies({});
}

TEST_F(InterfaceTest, RefererMustNameThisHostAndPort)
{
    const struct {
        const char* host;
        const char* referer;
        const char* origin;
        bool valid;
    } cases[] = {
        {"relay:52311", "", "", true},
        {"relay:52311", "https://relay:52311/rd", "", true},
        {"relay:52311", "http://RELAY:52311/page?x=1", "", true},
        {"relay:52311", "https://evil/?relay:52311", "", false},
        {"relay:52311", "https://relay:52311.evil/", "", false},
        {"relay:52311", "https://relay:8080/", "", false},
        {"relay:52311", "https://evil/", "https://relay:52311", false},
        {"relay:52311", "", "https://relay:52311", true},
        {"relay:52311", "", "https://evil", false},
        {"relay", "https://relay/x", "", true},
        {"relay", "https://relay:8443/x", "", false},
        {"[::1]:52311", "https://[::1]:52311/rd", "", true},
        {"relay:52311", "not a url", "", false},
    };
    for (const auto& c : cases) {
        std::initializer_list<std::pair<const char*, const char*>> headers = {
            {"Host", c.host}, {"Referer", c.referer}, {"Origin", c.origin}};
        EXPECT_EQ(IsRefererValid(*Channel(headers)), c.valid) << c.host << " " << c.referer << " " << c.origin;
    }
}

TEST_F(InterfaceTest, RequestSideValues)
{
    auto channel = Channel({{"Accept-Language", "fr-CH, en;q=0.8"}, {"Host", "relay:52311"}}, "/a/b?c=d");
    EXPECT_EQ(HTTPText::Std(channel->GetClientPreferredLanguage().Ref()), "fr-CH");
    EXPECT_EQ(HTTPText::Std(Channel({})->GetClientPreferredLanguage().Ref()), "");
    EXPECT_EQ(HTTPText::Std(channel->GetFullRequestURL().UTextWithFragment()), "http://relay:52311/a/b?c=d");
    EXPECT_EQ(HTTPText::Std(channel->GetLocalhostRootUrl().UTextWithFragment()), "http://localhost:52311");
    configuration.UseSSLFlag = true;
    EXPECT_EQ(HTTPText::Std(channel->GetHostURL().UTextWithFragment()), "https://relay:52311");
    EXPECT_EQ(channel->GetContentLength(), 0u);
    EXPECT_TRUE(channel->Finished());
    EXPECT_EQ(Channel({{"Content-Length", "12"}})->GetContentLength(), 12u);
    EXPECT_FALSE(Channel({{"Content-Length", "12"}})->Finished());
    stop = true;
    EXPECT_THROW(channel->GetContentLength(), HTTPPlugInAbortException);
    EXPECT_TRUE(channel->IsAbortRequested());
    stop = false;
}

TEST_F(InterfaceTest, ChannelTimeOutIsStrictlyLongerThanTheInterval)
{
    auto channel = Channel({});
    EXPECT_TRUE(channel->HasTimeout());
    EXPECT_FALSE(channel->TimedOut());
    channel->SetPluginTimeout(TimeInterval(0));
    EXPECT_FALSE(channel->HasTimeout());
    EXPECT_FALSE(channel->TimedOut());
    channel->SetPluginTimeout(TimeInterval(1));
    while (!channel->TimedOut()) {
    }
    channel->MarkActive();
    channel->SetPluginTimeout(TimeInterval(60000000));
    EXPECT_FALSE(channel->TimedOut());
}

// Records the handler calls in order.
class RecordingHandler : public HttpHandlerBase {
public:
    URL GetURL() const override { return URL(); }
    void ProcessRequestHeader(MessageReceiver&) override {}
    void ProcessResponseHeader(const UStringRef<UTF8>& header) override { log += "head[" + HTTPText::Std(header) + "]"; }
    void SetHttpStatus(unsigned long status) override { log += "status " + std::to_string(status) + ";"; }
    void SetContentLength(unsigned long long length) override { log += "length " + std::to_string(length) + ";"; }
    void SetHeadersProcessed() override { log += "processed;"; }
    void ReceiveStart() override { log += "start;"; }
    void Receive(ConstData data) override { log += "body " + HTTPText::Std(data) + ";"; }
    void ReceiveEnd() override { log += "end;"; }
    void ProgressSetMessage(const UStringRef<UTF8>&) override {}
    bool GetStop() override { return false; }
    std::string log;
};

TEST(HttpHandlerResponseReceiver, UpstreamResponseReachesTheHandlerInOrder)
{
    RecordingHandler handler;
    HttpHandlerResponseReceiver receiver(handler);
    HTTPHeaders headers;
    headers.Add(U8("Content-Length"), U8("42"));
    headers.Add(U8("X-One"), U8("1"));
    headers.Add(U8("Content-Type"), U8("text/plain"));
    StartReceiveAndEnd(receiver, 200, U8("OK"), headers, U8("payload"));
    EXPECT_EQ(handler.log,
              "status 200;length 42;head[http/1.0 200 OK\r\nContent-Length: 42\r\nContent-Type: text/plain\r\n"
              "X-One: 1\r\n\r\n]processed;start;body payload;end;");

    RecordingHandler other;
    HttpHandlerResponseReceiver noLength(other);
    HTTPHeaders bad;
    bad.Add(U8("content-length"), U8("4x"));
    StartReceiveAndEnd(noLength, 404, U8("Not Found"), bad, U8(""));
    EXPECT_EQ(other.log.find(";length "), std::string::npos);
    EXPECT_EQ(other.log.substr(0, 12), "status 404;h");
}

// A ClientWriter that collects what it is given.
class StringClientWriter : public ClientWriter {
public:
    bool WriteClient(const UStringRef<UTF8>& text) override
    {
        if (fail) return false;
        written += HTTPText::Std(text);
        return true;
    }
    void SetStatus(unsigned code, const UStringRef<UTF8>& text) override
    {
        status = std::to_string(code) + " " + HTTPText::Std(text);
    }
    std::string written;
    std::string status;
    bool fail = false;
};

TEST(ClientWriter, BaseWritesNothingAndFailuresBecomeWriteClientError)
{
    ClientWriter base;
    EXPECT_TRUE(base.WriteClient(U8("x")));
    CopiedUString<UTF8> buffer(U8("abc"));
    unsigned count = 7;
    EXPECT_FALSE(base.ReadClient(buffer, count));
    EXPECT_EQ(count, 0u);

    StringClientWriter writer;
    writer << ConstData("abc");
    EXPECT_EQ(writer.written, "abc");
    writer.fail = true;
    EXPECT_THROW(writer << ConstData("d"), WriteClientError);
    // An expected end of work, not a fault: handlers of std::exception let it pass.
    bool caughtAsStd = false, caughtAsNonDumpable = false;
    try {
        try {
            writer << ConstData("e");
        } catch (const std::exception&) {
            caughtAsStd = true;
        }
    } catch (const NonDumpableException&) {
        caughtAsNonDumpable = true;
    }
    EXPECT_FALSE(caughtAsStd);
    EXPECT_TRUE(caughtAsNonDumpable);
}

}  // namespace
