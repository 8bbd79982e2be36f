// The server's context builders from certificate and key files: PEM, the key inside the certificate file,
// the DER fallback with its log lines, and the common settings every context gets.

#include "http/server/tls/SSLContext.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "../ServerFixture.h"
#include "../TLSTestFixture.h"
#include "http/server/tls/TLSCipherStrings.h"

using namespace tlstest;

namespace {

// Builds contexts from certificate and key files on disk and checks them through OpenSSL's own
// getters, the exception type thrown, and the captured log. SetUp makes a new pair for each test,
// and FromFiles hands the chosen paths to details::CreateSSLContext with the default cipher list.
// The log checks compare the whole list of lines, so they must run before a further load in the
// same test.
class SSLContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartOpenSSL();
        pair = MakeCredentials(dir.Path(), "KIV Test Server");
    }
    AutoSSL_CTX FromFiles(const std::string& certificate, const std::string& key, bool requireTLS12 = false,
                          bool requestClientCertificates = true)
    {
        return details::CreateSSLContext(FileLocation(certificate.c_str()), FileLocation(key.c_str()),
                                         TLSCipherStrings::cDefaultCiphers, requireTLS12, requestClientCertificates);
    }

    // Members are built in this order and destroyed in reverse, so log capture already exists when
    // SetUp runs and outlasts the files in dir.
    LoggerScope logs;
    TempDir dir;
    Credentials pair;
};

TEST_F(SSLContextTest, PEMFilesAndTheCommonSettings)
{
    const AutoSSL_CTX context = FromFiles(pair.certificate, pair.key);
    ASSERT_FALSE(context.IsEmpty());
    const uint64_t options = SSL_CTX_get_options(context.Get());
    EXPECT_TRUE(options & SSL_OP_NO_SSLv3);
    EXPECT_TRUE(options & SSL_OP_CIPHER_SERVER_PREFERENCE);
    EXPECT_FALSE(options & SSL_OP_NO_TLSv1_1);
    // Equality, not a bit test: SSL_VERIFY_FAIL_IF_NO_PEER_CERT must be absent, so a client that
    // sends no certificate can still complete the handshake.
    EXPECT_EQ(SSL_CTX_get_verify_mode(context.Get()), SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE);
    EXPECT_EQ(logs.logger.Lines(),
              (std::vector<std::string>{
                  "D: Attempting to load certificate and private key file assuming PEM encoding/formatting...",
                  "D: Certificate and Private Key load successful"}));

    const AutoSSL_CTX strict = FromFiles(pair.certificate, pair.key, true, false);
    EXPECT_TRUE(SSL_CTX_get_options(strict.Get()) & SSL_OP_NO_TLSv1);
    EXPECT_TRUE(SSL_CTX_get_options(strict.Get()) & SSL_OP_NO_TLSv1_1);
    EXPECT_EQ(SSL_CTX_get_verify_mode(strict.Get()), SSL_VERIFY_NONE);
}

TEST_F(SSLContextTest, KeyInsideTheCertificateFileWhenTheKeyFileIsMissing)
{
    // The empty write only yields a path inside dir; the shell then fills the file with the
    // certificate followed by the key.
    const std::string both = dir.Write("both.pem", "");
    ASSERT_EQ(Shell("cat '" + pair.certificate + "' '" + pair.key + "' > '" + both + "'"), 0);
    EXPECT_FALSE(FromFiles(both, dir.Path() + "/absent.key").IsEmpty());
    // The same absent key with a certificate-only file throws, which shows that the success above
    // came from the key inside both.pem.
    EXPECT_THROW(FromFiles(pair.certificate, dir.Path() + "/absent.key"), OpenSSLError);
}

TEST_F(SSLContextTest, DERCertificateFallsBackAndWarns)
{
    const std::string der = dir.Path() + "/cert.der";
    ASSERT_EQ(Shell("openssl x509 -in '" + pair.certificate + "' -outform DER -out '" + der + "'"), 0);
    EXPECT_FALSE(FromFiles(der, pair.key).IsEmpty());
    // PEM is tried first and DER only after it fails; the warning follows the success line, so a
    // DER load is reported yet still yields a context.
    EXPECT_EQ(logs.logger.Lines(),
              (std::vector<std::string>{
                  "D: Attempting to load certificate and private key file assuming PEM encoding/formatting...",
                  "D: Attempting to load certificate and private key file assuming ASN1 / DER encoding...",
                  "D: Certificate and Private Key load successful",
                  "D: Warning: Not using a certificate in PEM encoding ..."}));
    EXPECT_THROW(FromFiles(der, dir.Path() + "/absent.key"), OpenSSLError);
}

TEST_F(SSLContextTest, CipherListsThatMatchNothing)
{
    EXPECT_THROW(CreateSSLContext("NO-SUCH-CIPHER", false), SetSSLCipherListFailure);
    // Both files are valid here, so the cipher list is the only input that can fail.
    EXPECT_THROW(details::CreateSSLContext(FileLocation(pair.certificate.c_str()), FileLocation(pair.key.c_str()),
                                           "NO-SUCH-CIPHER", false, false),
                 SetSSLCipherListFailure);
    EXPECT_FALSE(CreateSSLContext(false).IsEmpty());
    EXPECT_FALSE(CreateBroadSSLContext(true).IsEmpty());
}

}  // namespace
