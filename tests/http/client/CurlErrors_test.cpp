#include <gtest/gtest.h>

#include "http/client/CurlWrappers.h"
#include "http/client/UnexpectedHTTPResponse.h"
#include "http/client/HTTPRequestOptions.h"
#include "http/server/HTTPText.h"
#include "http/client/ScriptedServer.h"
#include "settings/ConfigurationNumber.h"
#include "text/MakeUString.h"

namespace {

std::string Str(const UStringRef<UTF8>& text) { return HTTPText::Std(text); }

TEST(CurlError, MessagesOfEasyAndMultiCodes)
{
    const curl::Error timeout(CURLE_OPERATION_TIMEDOUT, "");
    EXPECT_EQ(Str(timeout.uwhat()), "HTTP Error 28: Timeout was reached");
    EXPECT_EQ(timeout.Code(), 28);

    const curl::Error refused(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 1");
    EXPECT_EQ(Str(refused.uwhat()), "HTTP Error 7: Couldn't connect to server: Failed to connect to 127.0.0.1 port 1");

    const curl::Error partial(CURLE_PARTIAL_FILE, "whatever");
    EXPECT_EQ(Str(partial.uwhat()),
              "HTTP Error 18: An unknown error occurred while transferring data from the server: whatever");

    const curl::Error multi(static_cast<CURLMcode>(7));
    EXPECT_EQ(Str(multi.uwhat()), "HTTP Error 7: Unknown error");
    EXPECT_EQ(multi.Code(), 7);
    EXPECT_EQ(multi.EasyCode(), 0);
}

TEST(CurlError, TableIsFixed)
{
    struct Row {
        int code;
        const char* text;
    } rows[] = {{0, "No error"}, {20, "Unknown error"}, {100, "Unknown error"}, {-1, "Unknown error"},
                {65, "Send failed since rewinding of the data stream failed"},
                {99, "Unrecoverable error in select/poll"}, {76, "Unknown error"}};
    for (const Row& row : rows)
        EXPECT_EQ(Str(curl::curl_easy_strerror_(static_cast<CURLcode>(row.code)).Ref()), row.text) << row.code;
    EXPECT_EQ(Str(curl::curl_multi_strerror_(static_cast<CURLMcode>(-1)).Ref()), "Please call curl_multi_perform() soon");
    EXPECT_EQ(Str(curl::curl_multi_strerror_(CURLM_UNKNOWN_OPTION).Ref()), "Unknown option");
}

TEST(UnexpectedHTTPResponse, KeepsStatusAndPhrase)
{
    const UnexpectedHTTPResponse error(404, U8("Not Found"));
    EXPECT_EQ(Str(error.uwhat()), "Unexpected HTTP response: 404 Not Found");
    EXPECT_EQ(error.StatusCode(), 404u);
    EXPECT_EQ(Str(error.ReasonPhrase()), "Not Found");
}

class FixedProxy : public ProxyInfo {
public:
    std::string server, user, pass, methods, exceptions;
    int port = 8080;
    bool tunnel = true;
    UStringRef<UTF8> GetProxyServer() const override { return HTTPText::Ref(server); }
    UStringRef<UTF8> GetProxyUser() const override { return HTTPText::Ref(user); }
    AutoUString<UTF8> GetProxyPass() const override { return MakeUString(HTTPText::Ref(pass)); }
    int GetProxyPort() const override { return port; }
    UStringRef<UTF8> GetProxyAuthMethod() const override { return HTTPText::Ref(methods); }
    UStringRef<UTF8> GetProxyExceptionList() const override { return HTTPText::Ref(exceptions); }
    bool GetProxyUseForDownstream() const override { return false; }
    bool GetProxyUseSecureTunnel() const override { return tunnel; }
};

TEST(HTTPRequestOptions, DefaultsAndConnectTimeoutSetting)
{
    clienttest::TemporaryRoot root;
    ConfigurationNumber(cConfigurationClient, U8("HTTPRequestSender"), U8("Connect"), U8("TimeoutSeconds"), 10)
        .Set(20);
    const HTTPRequestOptions options;
    EXPECT_EQ(options.connectTimeout.Microseconds(), 20000000);
    EXPECT_EQ(options.inactivityTimeout.Microseconds(), 30000000);
    EXPECT_TRUE(options.proxy.Ref().IsEmpty());
    EXPECT_TRUE(options.followRedirects && options.verifyPeer && options.verifyHost);
    EXPECT_FALSE(options.requireTLS12);
    EXPECT_EQ(options.transferProtocolUsage, cSecureTransferAsGiven);
    EXPECT_NO_THROW(options.interruptor->ThrowOnStopRequest());
    // The defaults are the shared static members, not per-options objects.
    EXPECT_EQ(options.interruptor, &HTTPRequestOptions::uninterruptor);
    EXPECT_EQ(options.progressReceiver, &HTTPRequestOptions::unprogressReceiver);
    EXPECT_NO_THROW(HTTPRequestOptions::uninterruptor.ThrowOnStopRequest());
    EXPECT_NO_THROW(HTTPRequestOptions::unprogressReceiver.ReceiveProgress(0.5));
    const HTTPRequestOptions copy(options);
    EXPECT_EQ(copy.interruptor, &HTTPRequestOptions::uninterruptor);
}

TEST(HTTPRequestOptions, SetProxy)
{
    HTTPRequestOptions options;
    FixedProxy info;
    info.server = "";
    options.proxyExceptions = U8("keep");
    options.SetProxy(info);
    EXPECT_TRUE(options.proxy.Ref().IsEmpty());
    EXPECT_EQ(Str(options.proxyExceptions.Ref()), "keep");

    info.server = "proxy.example.test";
    info.port = 0;
    info.user = "only user";
    info.exceptions = "localhost";
    info.methods = "basic";
    options.SetProxy(info);
    EXPECT_EQ(Str(options.proxy.Ref()), "proxy.example.test:0");
    EXPECT_TRUE(options.proxyTunnel);
    EXPECT_EQ(Str(options.proxyExceptions.Ref()), "localhost");
    EXPECT_EQ(Str(options.proxyAuthMethods.Ref()), "basic");

    info.port = 3128;
    info.pass = "p@ss~w-d";
    options.SetProxy(info);
    EXPECT_EQ(Str(options.proxy.Ref()), "only%20user:p%40ss~w-d@proxy.example.test:3128");
}

}  // namespace
