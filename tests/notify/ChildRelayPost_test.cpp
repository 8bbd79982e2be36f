// The post of a relay notification to a child relay over TLS, through the relay's own requester and its client
// credentials: a child whose certificate the site owner signed gets it, though the certificate names the
// child's computer ID and not the address it is reached at; a child of another CA, or any child once the relay
// has no credentials to trust by, gets nothing.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "NotifyTestSupport.h"
#include "http/client/RelayHTTPRequester.h"
#include "tests/http/client/UpstreamHookDoubles.h"
#include "http/client/ScriptedServer.h"
#include "notify/SendNotifications.h"
#include "platform/ZlibFilter.h"
#include "settings/ConfigurationNumber.h"
#include "settings/ConfigurationType.h"
#include "settings/InstallDirectories.h"

using namespace notifytest;

namespace {

std::string DevPKI(const std::string& name) { return std::string(KIV_SOURCE_DIR) + "/tools/pki/dev/" + name; }

// A child relay's certificate and key, signed by the development site owner and naming "ComputerID:77" only;
// made once per test process.
struct ChildCertificate {
    std::string folder;
    std::string certificate;
    std::string key;
    ~ChildCertificate()
    {
        if (!folder.empty()) clienttest::Shell("rm -rf '" + folder + "'");
    }
};

const ChildCertificate& OwnerSignedChild()
{
    static const ChildCertificate made = [] {
        char folder[] = "/tmp/kivchildcertXXXXXX";
        if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no temporary folder");
        const std::string d = folder;
        const std::string q = " >/dev/null 2>&1";
        const std::string script =
            "cd " + d + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout child.key"
            " -out child.csr -subj /CN=ComputerID:77" + q + " && openssl x509 -req -in child.csr -CA '" +
            DevPKI("owner.cert.pem") + "' -CAkey '" + DevPKI("owner.key.pem") + "' -set_serial 77 -days 2"
            " -out child.pem" + q;
        if (clienttest::Shell(script) != 0) throw std::runtime_error("child certificate");
        return ChildCertificate{d, d + "/child.pem", d + "/child.key"};
    }();
    return made;
}

std::shared_ptr<SSL_CTX> ContextOf(const ChildCertificate& child)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, child.certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context, child.key.c_str(), SSL_FILETYPE_PEM);
    return std::shared_ptr<SSL_CTX>(context, SSL_CTX_free);
}

std::string PathOf(const FileLocation& location) { return MakeString(location.Bytes()); }

class ChildRelayPost : public NotifyTest {
protected:
    void SetUp() override
    {
        NotifyTest::SetUp();
        const std::string storage = std::string(::getenv("KIV_ROOT")) + "/var/opt/KIVClient";
        ConfigurationString(cConfigurationServer, U8("TrennavarClient"), U8("GlobalOptions"), U8("StoragePath"), U8(""))
            .Set(Ref(storage));
        // The relay's own client credentials, as the deployment gives them: its certificate, the site owner's
        // CA certificate and its key.
        clienttest::Shell("mkdir -p '" + PathOf(ClientKeyStorageDirectory()) + "'");
        clienttest::WriteFileText(PathOf(ClientCertificateLocation()), clienttest::ReadFileText(DevPKI("relay.cert.pem")));
        clienttest::WriteFileText(PathOf(ClientCACertificateLocation()), clienttest::ReadFileText(DevPKI("owner.cert.pem")));
        clienttest::WriteFileText(PathOf(ClientKeyLocation()), clienttest::ReadFileText(DevPKI("relay.key.pem")));
        requester = std::make_unique<RelayHTTPRequester>(throttle, 1000, sink, stop);
    }
    void TearDown() override
    {
        requester.reset();
        NotifyTest::TearDown();
    }

    void Post(uint16_t port)
    {
        RelayNotification n;
        n.indexedDownloads.insert(5);
        const URL url(Ref("https://127.0.0.1:" + std::to_string(port) + "/"));
        SendBatchRelayNotification(n, url, *requester, stop, 77, Address("127.0.0.1"), connections);
    }

    NoThrottle throttle;
    NoNotifications sink;
    UnixPlatform::Event stop;
    PersistentRelayConnections connections;
    std::unique_ptr<RelayHTTPRequester> requester;
};

const clienttest::Script answerOK = [](const clienttest::Request&, clienttest::Connection& c) {
    c.Write(clienttest::Response(200, "OK", ""));
};

}  // namespace

TEST_F(ChildRelayPost, OwnerSignedChildGetsThePostOthersDoNot)
{
    clienttest::ScriptedServer child(answerOK, ContextOf(OwnerSignedChild()));
    Post(child.Port());
    ASSERT_TRUE(child.WaitForRequests(1, 30000));
    const clienttest::Request r = child.Requests()[0];
    EXPECT_TRUE(r.tls);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/notify");
    EXPECT_EQ(r.Field("Content-Encoding"), "deflate");
    EXPECT_EQ(Decompress(ConstData(r.body.data(), r.body.data() + r.body.size())), R"({"indexedDownloads":[5]})");

    // A certificate of another CA (naming the very address) is refused in the handshake.
    clienttest::ScriptedServer stranger(answerOK, clienttest::ServerContext());
    EXPECT_ANY_THROW(Post(stranger.Port()));
    EXPECT_GE(stranger.Accepts(), 1);
    EXPECT_TRUE(stranger.Requests().empty());

    // Without the relay's credentials nothing is trusted, not even the owner's child.
    ::unlink(PathOf(ClientCACertificateLocation()).c_str());
    EXPECT_ANY_THROW(Post(child.Port()));
    EXPECT_EQ(child.Requests().size(), 1u);
}

// With no trust file of the relay's own the post goes out with the default options: it connects, and the
// child's certificate is checked as any https server's is, chain and host name, against the machine's trust,
// which holds neither the site owner nor the test CA.
TEST_F(ChildRelayPost, WithoutATrustFileOfItsOwnThePostUsesTheDefaults)
{
    ::unlink(PathOf(ClientCACertificateLocation()).c_str());
    const HTTPRequestOptions options = RelayNotificationPostOptions(URL(U8("https://127.0.0.1:52311/")), 77);
    EXPECT_FALSE(options.trustedCertificateFile);
    EXPECT_TRUE(options.verifyPeer && options.verifyHost);

    for (const std::shared_ptr<SSL_CTX>& context : {ContextOf(OwnerSignedChild()), clienttest::ServerContext()}) {
        clienttest::ScriptedServer child(answerOK, context);
        std::string failure;
        try {
            Post(child.Port());
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Refused by the handshake's verdict on the certificate, not before the connection.
        EXPECT_NE(failure.find("SSL certificate problem"), std::string::npos) << failure;
        EXPECT_GE(child.Accepts(), 1);
        EXPECT_TRUE(child.Requests().empty());
    }
}

TEST_F(ChildRelayPost, OnlyHttpsPostsToChildrenTrustTheDeployment)
{
    const HTTPRequestOptions child = RelayNotificationPostOptions(URL(U8("https://127.0.0.3:52311/")), 77);
    ASSERT_TRUE(child.trustedCertificateFile);
    EXPECT_EQ(PathOf(child.trustedCertificateFile.Value()), PathOf(ClientCACertificateLocation()));
    EXPECT_TRUE(child.verifyPeer);
    EXPECT_FALSE(child.verifyHost);
    for (const HTTPRequestOptions& plain : {RelayNotificationPostOptions(URL(U8("http://127.0.0.1:52314/")), 0),
                                            RelayNotificationPostOptions(URL(U8("https://127.0.0.1:52311/")), 0)}) {
        EXPECT_FALSE(plain.trustedCertificateFile);
        EXPECT_TRUE(plain.verifyPeer && plain.verifyHost);
    }

    // Only the legacy credentials whole: their CA file.
    ::unlink(PathOf(ClientCertificateLocation()).c_str());
    clienttest::WriteFileText(PathOf(ClientCertificateLegacyLocation()), clienttest::ReadFileText(DevPKI("relay.cert.pem")));
    clienttest::WriteFileText(PathOf(ClientCACertificateLegacyLocation()), clienttest::ReadFileText(DevPKI("owner.cert.pem")));
    EXPECT_EQ(PathOf(ChildRelayTrustFile()), PathOf(ClientCACertificateLegacyLocation()));
}
