#include <gtest/gtest.h>

#include <openssl/pem.h>

#include "http/client/HTTPRequester.h"
#include "http/client/ScriptedServer.h"
#include "http/client/UnexpectedHTTPResponse.h"
#include "http/server/HTTPText.h"
#include "logging/RecordingLogWriter.h"

using clienttest::Connection;
using clienttest::Request;
using clienttest::Response;
using clienttest::ScriptedServer;

namespace {

std::string Str(const UStringRef<UTF8>& text) { return HTTPText::Std(text); }
URL Url(const std::string& text) { return URL(HTTPText::Ref(text)); }

class RequesterTest : public ::testing::Test {
protected:
    clienttest::TemporaryRoot root;
    HTTPRequester requester;
};

TEST_F(RequesterTest, HttpsFallbackLogsOneLineCriticalOncePerSite)
{
    ScriptedServer server([](const Request& request, Connection& connection) {
        connection.Write(Response(200, "OK", "plain " + request.target));
    });
    RecordingLogWriter writer({"critical", "debug"});
    HTTPRequestOptions options;
    options.transferProtocolUsage = cSecureTransferHTTPSThenHTTP;
    const std::string url = server.URL("/cgi-bin/kivgather.exe/fallbacksite");
    {
        LoggingScope logging(writer);
        EXPECT_EQ(requester.Get(Url(url), false, HTTPHeaders(), options).body, "plain /cgi-bin/kivgather.exe/fallbacksite");
        EXPECT_EQ(requester.Get(Url(url), false, HTTPHeaders(), options).status, 200u);
        // A body is never sent again in clear text: a POST in this mode tries https only.
        EXPECT_THROW(requester.Post(Url(url), HTTPText::Bytes("secret"), HTTPHeaders(), NullOrConstRef<Interruptor>(),
                                    false, options),
                     curl::Error);
    }
    const std::vector<std::string> lines = writer.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string https = "https" + url.substr(4);
    const std::string middle = "HTTP gather for " + url + " was successful. HTTPS connection to {" + https +
                               "} was unsuccessful due to {HTTP Error 35: SSL connect error";
    EXPECT_EQ(lines[0].rfind("critical|" + middle, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("debug|" + middle, 0), 0u) << lines[1];
    const std::string tail = "}; retried using HTTP";
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(RequesterTest, FileIsReplacedOnlyBy200)
{
    ScriptedServer server([](const Request& request, Connection& connection) {
        if (request.target == "/missing")
            connection.Write(Response(404, "Not Found", "no such file"));
        else
            connection.Write(Response(200, "OK", "new content"));
    });
    const std::string path = root.Path() + "/target.bin";
    const std::string old = std::string("old\0content\xff", 13);
    clienttest::WriteFileText(path, old);
    const HTTPRequestOptions options;
    try {
        requester.Get(Url(server.URL("/missing")), FileLocation(HTTPText::Ref(path)), options);
        FAIL() << "accepted 404";
    } catch (const UnexpectedHTTPResponse& error) {
        EXPECT_EQ(error.StatusCode(), 404u);
        EXPECT_EQ(Str(error.uwhat()), "Unexpected HTTP response: 404 Not Found");
    }
    EXPECT_EQ(clienttest::ReadFileText(path), old);
    requester.Get(Url(server.URL("/present")), FileLocation(HTTPText::Ref(path)), options);
    EXPECT_EQ(clienttest::ReadFileText(path), "new content");
}

TEST_F(RequesterTest, ThrottleFieldsAndCallerFieldsAreSentAsGiven)
{
    ScriptedServer server([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "")); });
    HTTPRequestOptions options;
    options.throttleSettings = HTTPThrottleSettings(1000, CopiedUString<UTF8>(U8("g1")),
                                                    DynamicThrottleSettings(true, 5000, 100, 50));
    HTTPHeaders headers;
    headers.Add(U8("X-Caller"), U8("one"));
    HTTPResponse response;
    HTTPResponseMaker maker;
    requester.Get(Url(server.URL("/throttled")), maker(response), headers, NullOrConstRef<Interruptor>(), false, options);
    EXPECT_EQ(response.status, 200u);
    const std::string head = server.Requests().at(0).head;
    EXPECT_NE(head.find("X-Caller: one\r\n"
                        "x-kiv-download-bytespersecond: 1000\r\n"
                        "x-kiv-download-throttlegroup: g1\r\n"
                        "x-kiv-dynamic-enabled: 1\r\n"
                        "x-kiv-dynamic-maxbytespersecond: 5000\r\n"
                        "x-kiv-dynamic-minbytespersecond: 100\r\n"
                        "x-kiv-dynamic-percentage: 50\r\n"),
              std::string::npos)
        << head;
}

TEST_F(RequesterTest, TLSOnTheSharedPortWithHostVerification)
{
    ScriptedServer server([](const Request& request, Connection& connection) {
        connection.Write(Response(200, "OK", request.tls ? "tls" : "plain"));
    }, clienttest::ServerContext());
    HTTPRequestOptions options;
    options.SetTrustedCertificate(FileLocation(HTTPText::Ref(clienttest::TestPKI().caCert)));
    EXPECT_EQ(requester.Get(Url(server.URL("/a", true)), false, HTTPHeaders(), options).body, "tls");
    EXPECT_EQ(requester.Get(Url(server.URL("/a")), false, HTTPHeaders(), options).body, "plain");
    // The certificate names 127.0.0.1 only.
    const std::string byName = "https://localhost:" + std::to_string(server.Port()) + "/a";
    try {
        requester.Get(Url(byName), false, HTTPHeaders(), options);
        FAIL() << "host name not checked";
    } catch (const curl::Error& error) {
        EXPECT_EQ(error.Code(), 60);
    }
    options.verifyHost = false;
    EXPECT_EQ(requester.Get(Url(byName), false, HTTPHeaders(), options).body, "tls");
}

TEST_F(RequesterTest, RequireTLS12RefusesATLS11Server)
{
    const clienttest::PKI& pki = clienttest::TestPKI();
    clienttest::SServer old("-cert " + pki.serverCert + " -key " + pki.serverKey +
                            " -tls1_1 -cipher DEFAULT@SECLEVEL=0 -www");
    HTTPRequestOptions options;
    options.verifyPeer = false;
    options.requireTLS12 = true;
    try {
        requester.Get(Url("https://127.0.0.1:" + std::to_string(old.Port()) + "/"), false, HTTPHeaders(), options);
        FAIL() << "TLS 1.1 accepted";
    } catch (const curl::Error& error) {
        EXPECT_EQ(error.Code(), 35);
    }
}

TEST_F(RequesterTest, ClientCertificateIsPresented)
{
    const clienttest::PKI& pki = clienttest::TestPKI();
    clienttest::SServer server("-cert " + pki.serverCert + " -key " + pki.serverKey + " -CAfile " + pki.caCert +
                               " -Verify 1 -www");
    FILE* certFile = std::fopen(pki.clientCert.c_str(), "r");
    FILE* keyFile = std::fopen(pki.clientKey.c_str(), "r");
    X509* certificate = PEM_read_X509(certFile, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
    std::fclose(certFile);
    std::fclose(keyFile);
    HTTPRequestOptions options;
    options.SetTrustedCertificate(FileLocation(HTTPText::Ref(pki.caCert)));
    options.clientCertificate = certificate;
    options.privateKey = key;
    const HTTPResponse response =
        requester.Get(Url("https://127.0.0.1:" + std::to_string(server.Port()) + "/"), false, HTTPHeaders(), options);
    EXPECT_EQ(response.status, 200u);
    EXPECT_NE((response.body + server.Output()).find("kivrelay.example.test"), std::string::npos)
        << response.body << server.Output();
    X509_free(certificate);
    EVP_PKEY_free(key);
}

}  // namespace
