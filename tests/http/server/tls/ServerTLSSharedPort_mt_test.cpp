// The HTTP server itself with TLS on its one port: curl over http:// and https:// (certificate not checked)
// both get the static file, a client certificate reaches the request, a TLS 1.1 client is refused when
// TLS 1.2 is required, and static files carry their content type and "nosniff".

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <mutex>

#include "../ServerFixture.h"
#include "../TLSTestFixture.h"
#include "http/server/static/ContentTypeMap.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/tls/ServerSSLContext.h"
#include "http/server/tls/TLSCipherStrings.h"

using namespace tlstest;

namespace {

// Records, for each request, the protocol and the subject of the client certificate the connection holds.
class CertificateRecordingServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;

    // Returns a copy taken under the lock, because a server thread writes the value while the test
    // thread reads it. It describes the latest request only and is not reset between tests, so
    // read it after a request has finished.
    static std::string Seen()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_seen;
    }

protected:
    void OnNewRequest(const HTTPRequestPtr& request) override
    {
        std::string seen = request->connection.UsingSSL() ? "tls" : "plain";
        if (X509* certificate = request->connection.GetClientCertificate()) {
            // X509_NAME_oneline writes the subject in slash form, such as "/CN=KIV Test Client",
            // and cuts it to fit the buffer, terminator included.
            char name[256];
            X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name);
            seen += std::string(" cert=") + name;
        }
        // The text is complete before the lock is taken, so the lock covers just the assignment.
        std::lock_guard<std::mutex> lock(s_mutex);
        s_seen = seen;
    }

private:
    // Static because the tests let RunningServer::With create the server and hold no pointer to
    // it; the result has to be reachable through the class.
    static std::mutex s_mutex;
    static std::string s_seen;
};

std::mutex CertificateRecordingServer::s_mutex;
std::string CertificateRecordingServer::s_seen;

// Each test gets new server and client credentials and a one-page web root. Tests start a server
// from Configuration, send requests with Curl, and compare both the answer and what
// CertificateRecordingServer noted.
class SharedPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartOpenSSL();
        pair = MakeCredentials(dir.Path(), "KIV Test Server");
        client = MakeCredentials(dir.Path(), "KIV Test Client");
        web.Write("index.htm", "<p>hello</p>");
    }

    // Turns TLS on together with mixed mode, so that plain HTTP is accepted on the same port. The
    // paths come from pair, so this can be called only once SetUp has filled it.
    HTTPServerConfiguration Configuration(bool requireTLS12, bool requestClientCertificate)
    {
        HTTPServerConfiguration configuration = TestConfiguration(web.Path());
        configuration.UseSSLFlag = true;
        configuration.AllowSSLMixedMode = true;
        configuration.RequireTLS12 = requireTLS12;
        configuration.RequestClientCertificate = requestClientCertificate;
        configuration.SSLCertificateFilePath = FileLocation(pair.certificate.c_str());
        configuration.SSLPrivateKeyFilePath = FileLocation(pair.key.c_str());
        return configuration;
    }

    // The server with the context it builds itself from the configuration.
    std::unique_ptr<RunningServer> Start(bool requireTLS12 = false, bool requestClientCertificate = false)
    {
        return RunningServer::With<CertificateRecordingServer>(Configuration(requireTLS12, requestClientCertificate));
    }

    // Packs curl's exit status, the body and the HTTP code into one string: status 0, body
    // "<p>hello</p>" and code 200 give "0:<p>hello</p> 200". Error text is merged in through 2>&1,
    // so a failed transfer shows its reason in the mismatch. The options go in unquoted so that
    // they can hold several arguments; paths inside them need their own quotes.
    std::string Curl(const std::string& options, const std::string& url)
    {
        std::string out;
        const int status =
            Shell("curl -s -S --max-time 60 -w ' %{http_code}' " + options + " '" + url + "' 2>&1", &out);
        return std::to_string(status) + ":" + out;
    }

    LoggerScope logs;
    TempDir dir;
    // Kept apart from dir so that the private keys do not lie under the served root.
    TempDir web;
    Credentials pair;
    Credentials client;
};

TEST_F(SharedPortTest, PlainAndTLSOnOnePortBothGet200)
{
    auto running = Start();
    const std::string port = std::to_string(running->Port());
    EXPECT_EQ(Curl("", "http://127.0.0.1:" + port + "/index.htm"), "0:<p>hello</p> 200");
    EXPECT_EQ(CertificateRecordingServer::Seen(), "plain");
    EXPECT_EQ(Curl("-k", "https://127.0.0.1:" + port + "/index.htm"), "0:<p>hello</p> 200");
    EXPECT_EQ(CertificateRecordingServer::Seen(), "tls");
    // Each call is a separate curl process and so a new connection. The order plain, TLS, TLS,
    // plain shows that one kind of connection does not fix the port to that kind for the next.
    EXPECT_EQ(Curl("-k", "https://127.0.0.1:" + port + "/index.htm"), "0:<p>hello</p> 200");
    EXPECT_EQ(Curl("", "http://127.0.0.1:" + port + "/index.htm"), "0:<p>hello</p> 200");
}

TEST_F(SharedPortTest, ClientCertificateIsOptionalAndSeenWhenSent)
{
    auto running = Start(false, true);
    const std::string url = "https://127.0.0.1:" + std::to_string(running->Port()) + "/index.htm";
    // The server asks for a certificate here and curl has none to send: the request still succeeds
    // and is recorded without a subject.
    EXPECT_EQ(Curl("-k", url), "0:<p>hello</p> 200");
    EXPECT_EQ(CertificateRecordingServer::Seen(), "tls");
    EXPECT_EQ(Curl("-k --cert '" + client.certificate + "' --key '" + client.key + "'", url), "0:<p>hello</p> 200");
    EXPECT_EQ(CertificateRecordingServer::Seen(), "tls cert=/CN=KIV Test Client");
}

// OpenSSL 3 refuses TLS 1.1 above security level 0 whatever the context says, so the level of the server's
// own context is lowered explicitly: the refusal seen with RequireTLS12 is then the context's own.
TEST_F(SharedPortTest, RequireTLS12RefusesATLS11Client)
{
    // The pass with false is the control: the same client and ciphers must connect, so the refusal
    // in the second pass can be put down to RequireTLS12.
    for (const bool required : {false, true}) {
        // TLS 1.1 has no cipher without a SHA-1 MAC: the broader list keeps the handshake possible.
        HTTPServerConfiguration configuration = Configuration(required, false);
        configuration.CipherList = TLSCipherStrings::cBroaderCiphers;
        // Starts without a server, so that one can be built by hand and given the adjusted context
        // before Launch sets it running.
        auto running = RunningServer::Empty(configuration);
        auto server = std::make_unique<HTTPServer>(running->configuration, HTTPPlugInDispatch::None(),
                                                   running->stopEvent, &running->Sockets());
        std::shared_ptr<SSL_CTX> context = MakeServerSSLContext(running->configuration, logs.logger);
        SSL_CTX_set_security_level(context.get(), 0);
        server->SetSSLContext(context);
        running->Launch(std::move(server));
        char command[256];
        // The client's security level is lowered too, or it might not offer TLS 1.1 at all. Input
        // from /dev/null ends at once, so s_client exits after the handshake instead of waiting.
        std::snprintf(command, sizeof command,
                      "openssl s_client -connect 127.0.0.1:%d -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' </dev/null 2>&1",
                      running->Port());
        std::string out;
        const int status = Shell(command, &out);
        if (required) {
            EXPECT_NE(status, 0) << out;
            // The alert text shows that the server turned the version down, which a non-zero
            // status alone would not tell apart from a failed connection.
            EXPECT_NE(out.find("alert protocol version"), std::string::npos) << out;
            EXPECT_NE(out.find("Cipher is (NONE)"), std::string::npos) << out;
        } else {
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find("Protocol  : TLSv1.1"), std::string::npos) << out;
        }
    }
}

class HtmOnly : public ContentTypeMap {
public:
    UStringRef<UTF8> GetContentType(const FileLocation& file) const override
    {
        const std::string path = file.LibPath();
        // The size check keeps the subtraction from wrapping on short paths. For "a.htm" the size
        // is 5, so the comparison starts at 1 and matches; a bare ".htm" has size 4 and gets the
        // empty type.
        return path.size() > 4 && path.compare(path.size() - 4, 4, ".htm") == 0 ? U8("text/html") : U8("");
    }
};

std::unique_ptr<ContentTypeMap> MakeHtmOnly(const FileLocation&) { return std::make_unique<HtmOnly>(); }

TEST_F(SharedPortTest, StaticFilesCarryContentTypeAndNoSniff)
{
    // The maker is shared beyond this test, so the previous one is kept for restoring, and the new
    // one is set before the server is constructed.
    const ContentTypeMapMaker previous = SetContentTypeMapMaker(&MakeHtmOnly);
    // HTML content under an extension HtmOnly does not know: the expected type below is the
    // generic one, not one guessed from the bytes.
    web.Write("upload.zzq", "<script>alert(1)</script>");
    HTTPServerConfiguration configuration = TestConfiguration(web.Path());
    // With this option off, the "nosniff" expected below must come with the static file answer
    // itself.
    configuration.AddSecurityHeaders = false;
    {
        RunningServer running(configuration);
        const struct {
            const char* path;
            const char* type;
        } cases[] = {{"/index.htm", "text/html"}, {"/upload.zzq", "application/octet-stream"}};
        for (const auto& c : cases) {
            Client client(running.Port());
            client.Send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
            const std::string response = client.ReadResponse();
            EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK") << c.path;
            EXPECT_EQ(HeaderValue(response, "Content-Type"), c.type) << c.path;
            EXPECT_EQ(HeaderValue(response, "X-Content-Type-Options"), "nosniff") << c.path;
        }
    }
    // Put back after the inner block has destroyed the server. The checks in the loop are EXPECT,
    // not ASSERT, so a failed one still reaches this line and later tests do not inherit HtmOnly.
    SetContentTypeMapMaker(previous);
}

}  // namespace
