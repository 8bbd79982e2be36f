// Signing: the message form, the digest algorithms named, certificates carried or left out, and signed
// files that the openssl command verifies.

#include "trust/OpenSSLUtility.h"

#include "core/StartReceiveAndEnd.h"
#include "core/StringReceiver.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/IntendedSite.h"
#include "platform/FileLocation.h"
#include "text/ExceptionPL.h"
#include "trust/MultipleSignatures.h"

#include "SMIMETestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace SMIMETest;

namespace {

UStringRef<UTF8> View(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(bytes, bytes + text.size());
}

std::string Text(const AutoUString<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

class OpenSSLUtilityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StartOpenSSL();
        InstallMultiSignatureVerification();
    }
    void SetUp() override
    {
        owner = DevCertificate("owner");
        key = DevKey("owner");
        root = DevCertificate("root");
        issuers = CreateX509Stack();
        PushX509(issuers, DevCertificate("registrar").Get());
        PushX509(issuers, root.Get());
    }

    std::string SignText(const std::string& text, const HashAlgorithmSet& algorithms, bool omitCertificates = false,
                         const UStringRef<UTF8>& site = U8(""))
    {
        return Text(OpenSSLUtility::MIMESignString(View(text), owner, key, issuers, site, omitCertificates, algorithms));
    }

    uint32_t Verified(const std::string& message, STACK_OF(X509) * contextual = nullptr)
    {
        SignatureSet set;
        set.AddContextualCertificates(contextual);
        ParseSignedMessage(message, set);
        return set.VerifiedSignerCount();
    }

    AutoX509 owner, root;
    AutoEVP_PKEY key;
    AutoX509Stack issuers;
    TemporaryDirectory directory;
};

TEST_F(OpenSSLUtilityTest, MessageForm)
{
    const std::string first = SignText("a\nb", HashAlgorithmSet(kNID_sha1, kNID_sha256));
    const std::string second = SignText("a\nb", HashAlgorithmSet(kNID_sha1, kNID_sha256));
    const std::string boundary = first.substr(first.find("boundary=\"") + 10, 36);
    EXPECT_EQ(boundary.substr(0, 4), "----");
    EXPECT_EQ(boundary.find_first_not_of("-0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(first.substr(first.find("boundary=\"") + 46, 1), "\"");
    EXPECT_NE(second.find("boundary=\""), std::string::npos);
    EXPECT_EQ(second.find(boundary), std::string::npos) << "a new boundary for each message";
    EXPECT_EQ(first.substr(0, first.find("\r\n--")),
              "MIME-Version: 1.0\r\nContent-Type: multipart/signed; protocol=\"application/x-pkcs7-signature\"; "
              "micalg=\"SHA1,SHA256\"; boundary=\"" + boundary + "\"\r\n\r\nThis is an S/MIME signed message\r\n");
    EXPECT_NE(first.find("\r\n--" + boundary + "\r\na\r\nb\r\n--" + boundary +
                         "\r\nContent-Type: application/x-pkcs7-signature; name=\"smime.p7s\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n"
                         "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(first.substr(first.size() - 45), "\n\r\n--" + boundary + "--\r\n") << "base64 lines end with LF";
    EXPECT_EQ(Verified(first), 2u);
}

TEST_F(OpenSSLUtilityTest, DigestAlgorithms)
{
    EXPECT_EQ(OpenSSLUtility::GetHashAlgorithmString(HashAlgorithmSet(kNID_sha384, kNID_sha256, kNID_sha1)),
              "SHA1,SHA256,SHA384");
    EXPECT_EQ(OpenSSLUtility::GetHashAlgorithmString(HashAlgorithmSet(kNID_sha512, kNID_md5)), "");
    EXPECT_TRUE(GetHashAlgorithmSet(U8("all")) == HashAlgorithmSet(kNID_sha1, kNID_sha256));
    EXPECT_TRUE(GetHashAlgorithmSet(U8("ALL")).Empty());
    EXPECT_TRUE(GetHashAlgorithmSet(U8("SHA-256")) == HashAlgorithmSet(kNID_sha256));
    EXPECT_TRUE(GetHashAlgorithmSet(U8("whirlpool")).Empty());

    // SHA-512 is signed, but no micalg name says so: the reader computes no digest and verifies nothing.
    const std::string sha512 = SignText("text", HashAlgorithmSet(kNID_sha512));
    EXPECT_NE(sha512.find("micalg=\"\""), std::string::npos);
    EXPECT_EQ(Verified(sha512), 0u);
}

TEST_F(OpenSSLUtilityTest, CertificatesAndIntendedSite)
{
    const std::string bare = SignText("text", HashAlgorithmSet(kNID_sha256), true);
    EXPECT_EQ(Verified(bare), 0u) << "no certificate to find the signer by";
    AutoX509Stack known = CreateX509Stack();
    PushX509(known, owner.Get());
    EXPECT_EQ(Verified(bare, known), 1u);

    HashSet digests;
    StartReceiveAndEnd(digests(HashAlgorithmSet(kNID_sha256)), ConstData("text"));
    AutoPKCS7 signature = OpenSSLUtility::Sign(owner.Get(), key, digests, issuers, U8("mysite"), false);
    EXPECT_EQ(X509Count(signature->d.sign->cert), 3) << "the signer, then the extra certificates";
    auto* signerInfo = static_cast<PKCS7_SIGNER_INFO*>(
        KIV_CRYPTO(sk_value)(reinterpret_cast<OPENSSL_STACK*>(signature->d.sign->signer_info), 0));
    EXPECT_NO_THROW(CheckKIVIntendedSite(signerInfo, U8("mysite"), true));
    EXPECT_THROW(CheckKIVIntendedSite(signerInfo, U8("othersite"), true), IntendedSiteDoesNotMatch);

    AutoX509 keyless = CreateX509();
    try {
        OpenSSLUtility::Sign(keyless.Get(), key, digests, nullptr, U8(""), false);
        ADD_FAILURE() << "signed without a public key";
    } catch (const ExceptionPL& e) {
        EXPECT_STREQ(e.what(), "Could not find public keys in signing certificate.");
    }
}

TEST_F(OpenSSLUtilityTest, SignedFilesVerifyWithOpenSSL)
{
    const std::string input = directory.File("input.txt");
    WriteFileText(input, "one\ntwo\n");
    const SigningCertificates signers{{owner.Get(), HashAlgorithmSet(kNID_sha1, kNID_sha256)}};
    const FileLocation in(input.c_str());
    const std::string text = directory.File("text.p7m");
    const std::string binary = directory.File("binary.p7m");
    OpenSSLUtility::SignTextFile(in, FileLocation(text.c_str()), signers, key, issuers, nullptr, false);
    OpenSSLUtility::SignBinaryFile(in, FileLocation(binary.c_str()), signers, key, issuers, nullptr, false);
    for (const std::string& file : {text, binary}) {
        EXPECT_TRUE(RunOpenSSL("smime -verify -in '" + file + "' -CAfile '" + DevPKIFile("root.cert.pem") +
                               "' -out '" + file + ".out'"))
            << file;
    }
    EXPECT_EQ(ReadFileText(text + ".out"), "one\r\ntwo\r\n");
    // The text form's lines were made CR LF before signing, so this reader's canonical digest matches too.
    EXPECT_EQ(Verified(ReadFileText(text)), 2u);
}

TEST(OpenSSLUtilityCanonicalText, EveryLineBreakBecomesCRLFInResultAndDigest)
{
    struct Case {
        const char* text;
        const char* canonical;
    };
    const Case cases[] = {
        {"a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"end\n", "end\r\n"},
        {"\n\r\r\n", "\r\n\r\n\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string digested;
        StringReceiver digester(digested);
        const std::string text = c.text;
        EXPECT_EQ(Text(OpenSSLUtility::MIMEProduceHashAndNormString(View(text), digester)), c.canonical) << c.text;
        EXPECT_EQ(digested, c.canonical) << c.text;
    }

    // The named-encoding form keeps the text's label.
    const std::string latin = "caf\xE9\nx";
    const auto* bytes = reinterpret_cast<const uint8_t*>(latin.data());
    const IANANamedTextEncoding label(ConstData("latin1"));
    std::string digested;
    StringReceiver digester(digested);
    const AutoUString<IANANamedTextEncoding> canonical = OpenSSLUtility::MIMEProduceHashAndNormString(
        UStringRef<IANANamedTextEncoding>(bytes, bytes + latin.size(), label), digester);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(canonical.begin()), canonical.SizeInUnits()),
              "caf\xE9\r\nx");
    EXPECT_TRUE(canonical.Encoding() == label);
    EXPECT_EQ(digested, "caf\xE9\r\nx");
}

} // namespace
