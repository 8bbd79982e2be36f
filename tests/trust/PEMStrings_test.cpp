// PEM text of keys, certificates and requests, and private-key files under a password.

#include "trust/PEMStrings.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/X509Name.h"
#include "trust/OpenSSLUtility.h"

#include "SMIMETestSupport.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

using namespace SMIMETest;

namespace {

ConstData Bytes(const std::string& text)
{
    return ConstData(text.data(), text.size());
}

class PEMStringsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSL(); }
    TemporaryDirectory directory;
};

TEST_F(PEMStringsTest, CertificateStackRanges)
{
    AutoX509Stack three = CreateX509Stack();
    for (const char* name : {"root", "registrar", "owner"})
        PushX509(three, DevCertificate(name).Get());
    const std::string root = PEMWriteX509String(X509At(three, 0));
    const std::string registrar = PEMWriteX509String(X509At(three, 1));
    const std::string owner = PEMWriteX509String(X509At(three, 2));
    EXPECT_EQ(root, ReadFileText(DevPKIFile("root.cert.pem")));
    EXPECT_EQ(PEMWriteX509StackString(three, {-1, -1}), root + "\n" + registrar + "\n" + owner + "\n");
    EXPECT_EQ(PEMWriteX509StackString(three, {1, 10}), registrar + "\n" + owner + "\n");
    EXPECT_EQ(PEMWriteX509StackString(three, {2, 1}), "");
    EXPECT_EQ(PEMWriteX509StackString(three, {0, 0}), "");

    const std::string withText = PEMWriteX509WithTextString(three, {0, 1});
    EXPECT_NE(withText.find("Certificate:"), std::string::npos);
    EXPECT_EQ(withText.substr(withText.size() - root.size() - 1), root + "\n");

    AutoX509Stack read = PEMReadMultipleX509FromString(Bytes(PEMWriteX509StackString(three, {-1, -1})));
    ASSERT_EQ(X509Count(read), 3);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(X509At(read, 2), X509At(three, 2)), 0);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(PEMReadX509String(Bytes(owner)), X509At(three, 2)), 0);
    EXPECT_ANY_THROW(PEMReadX509String(Bytes("no certificate here")));
    EXPECT_ANY_THROW(PEMReadMultipleX509FromString(Bytes("")));
}

TEST_F(PEMStringsTest, KeysAndRequests)
{
    AutoEVP_PKEY key = DevKey("client");
    AutoEVP_PKEY again = ReadPrivateKeyString(Bytes(WritePrivateKeyString(key)));
    EXPECT_EQ(KIV_CRYPTO(EVP_PKEY_cmp)(key, again), 1);
    EXPECT_EQ(WritePrivateKeyString(key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    AutoEVP_PKEY publicKey = PEMReadPublicKeyString(Bytes(PEMWritePublicKeyString(key)));
    EXPECT_EQ(KIV_CRYPTO(EVP_PKEY_cmp)(key, publicKey), 1);
    EXPECT_ANY_THROW(ReadPrivateKeyString(Bytes(PEMWritePublicKeyString(key))));

    AutoX509_REQ request = CreateX509_REQ();
    AutoX509_NAME name = CreateX509_NAME();
    AddEntry(name, NID_commonName, "client.example.test", 0);
    SetSubjectName(request, name);
    SetPublicKey(request, key);
    Sign(request, key, GetEVP_MD(kNID_sha256));
    const std::string pem = PEMWriteX509_REQString(request);
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
    EXPECT_EQ(PEMWriteX509_REQString(PEMReadX509_REQString(Bytes(pem))), pem);
}

TEST_F(PEMStringsTest, PrivateKeyFilesUnderAPassword)
{
    AutoEVP_PKEY key = DevKey("client");
    const std::string path = directory.File("key.pem");
    const FileLocation file(path.c_str());
    WritePrivateKey(key, file, U8("first secret"));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileText(path).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    EXPECT_TRUE(RunOpenSSL("pkey -in '" + path + "' -passin 'pass:first secret' -noout"));

    EXPECT_TRUE(OpenSSLUtility::TryIsValidPrivateKeyPassword(file, U8("first secret")));
    EXPECT_FALSE(OpenSSLUtility::TryIsValidPrivateKeyPassword(file, U8("wrong")));
    EXPECT_TRUE(OpenSSLUtility::IsValidPrivateKeyPassword(file, U8("first secret")));
    EXPECT_THROW(OpenSSLUtility::IsValidPrivateKeyPassword(file, U8("wrong")), ReadPrivateKeyFailed);
    EXPECT_EQ(KIV_CRYPTO(EVP_PKEY_cmp)(ReadEVP_PKEY(file, U8("first secret")), key), 1);

    const std::string before = ReadFileText(path);
    EXPECT_THROW(OpenSSLUtility::ChangePrivateKeyPassword(file, U8("wrong"), U8("second")), ReadPrivateKeyFailed);
    EXPECT_EQ(ReadFileText(path), before);
    OpenSSLUtility::ChangePrivateKeyPassword(file, U8("first secret"), U8("second"));
    EXPECT_FALSE(OpenSSLUtility::TryIsValidPrivateKeyPassword(file, U8("first secret")));
    EXPECT_TRUE(OpenSSLUtility::TryIsValidPrivateKeyPassword(file, U8("second")));
    EXPECT_FALSE(OpenSSLUtility::TryIsValidPrivateKeyPassword(FileLocation(directory.File("missing").c_str()), U8("x")));

    // A key that openssl encrypted under a password opens here too.
    const std::string foreign = directory.File("foreign.pem");
    ASSERT_TRUE(RunOpenSSL("pkcs8 -topk8 -v2 aes-256-cbc -in '" + DevPKIFile("client.key.pem") + "' -passout pass:abc -out '" +
                           foreign + "'"));
    EXPECT_TRUE(OpenSSLUtility::TryIsValidPrivateKeyPassword(FileLocation(foreign.c_str()), U8("abc")));
}

} // namespace
