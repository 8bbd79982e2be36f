#include "CryptoTestSupport.h"
#include "X509TestPKI.h"

#include "core/DataOverflow.h"
#include "crypto/ASN1Values.h"
#include "crypto/PrivateObjectIdentifiers.h"
#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Extensions.h"
#include "crypto/X509Files.h"
#include "crypto/X509Name.h"
#include "text/time/DateRecord.h"
#include "text/time/Month.h"
#include "text/time/TimeOfDay.h"
#include "text/time/TimeZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

class X509CertificateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }

    static std::string Text(const AutoUString<UTF8>& text)
    {
        return std::string(reinterpret_cast<const char*>(text.Ref().begin()), text.Ref().SizeInBytes());
    }
    static AutoX509 WithSubjectAltName(const char* value)
    {
        TestCertificateSpec spec;
        X509V3_CTX context;
        KIV_CRYPTO(X509V3_set_ctx)(&context, nullptr, nullptr, nullptr, nullptr, 0);
        AutoX509Extension extension(KIV_CRYPTO(X509V3_EXT_conf_nid)(nullptr, &context, NID_subject_alt_name, value));
        EXPECT_TRUE(extension);
        spec.extensions.push_back(extension);
        return MakeTestCertificate(spec, SharedTestKey());
    }
};

TEST_F(X509CertificateTest, MakingAndDecoding)
{
    EXPECT_FALSE(DuplicateX509(nullptr));
    EXPECT_THROW(CreateX509(ConstData()), CreateX509Failed);
    EXPECT_THROW(CreateX509(ConstData("not a certificate")), CreateX509Failed);

    AutoX509 root = DevCertificate("root");
    EXPECT_EQ(GetVersion(root), 3);
    SizedAutoArray<unsigned char> der = WriteX509(root);
    EXPECT_EQ(der.Count(), X509WrittenSizeBound(root));
    AutoX509 decoded = CreateX509(ConstData(der.begin, der.Count()));
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(decoded, root), 0);

    unsigned char small[10];
    Buffer tooSmall(small, small + sizeof(small));
    EXPECT_THROW(WriteX509(tooSmall, root), DataOverflow);
    EXPECT_EQ(tooSmall.position, small);

    AutoX509 fresh = CreateX509();
    EXPECT_EQ(GetVersion(fresh), 1);
    SetVersion(fresh, 2);
    EXPECT_EQ(GetVersion(fresh), 3);
}

namespace {

// i2d_X509 for one scope: the size it reports without output is the real one plus s_extra, and a write
// fails when s_failWrite is set.
int s_extra = 0;
bool s_failWrite = false;
CryptoGenericFunction s_realI2D = nullptr;
int OverstatingI2D(const X509* certificate, unsigned char** out)
{
    const auto real = reinterpret_cast<int (*)(const X509*, unsigned char**)>(s_realI2D);
    if (out == nullptr) return real(certificate, nullptr) + s_extra;
    return s_failWrite ? -1 : real(certificate, out);
}
class OverstatedI2D {
public:
    OverstatedI2D(int extra, bool failWrite) : m_slot(g_cryptoFunctionPointers[CryptoFunctionIndex::Index_i2d_X509])
    {
        s_extra = extra;
        s_failWrite = failWrite;
        s_realI2D = m_slot;
        m_slot = reinterpret_cast<CryptoGenericFunction>(&OverstatingI2D);
    }
    ~OverstatedI2D() { m_slot = s_realI2D; }

private:
    CryptoGenericFunction& m_slot;
};

}  // namespace

// The array holds what was written, never the unwritten tail of the space the bound reserved.
TEST_F(X509CertificateTest, WrittenArrayIsTheEncodingOnly)
{
    const AutoX509 root = DevCertificate("root");
    const SizedAutoArray<unsigned char> exact = WriteX509(root);
    const std::string der(reinterpret_cast<const char*>(exact.begin), exact.Count());
    {
        const OverstatedI2D overstated(8, false);
        EXPECT_EQ(X509WrittenSizeBound(root), der.size() + 8);
        const SizedAutoArray<unsigned char> written = WriteX509(root);
        ASSERT_EQ(written.Count(), der.size());
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(written.begin), written.Count()) == der);
    }
    {
        const OverstatedI2D failing(0, true);
        EXPECT_EQ(WriteX509(root).Count(), 0u);
    }
}

TEST_F(X509CertificateTest, ValidityNamesAndSerials)
{
    AutoX509 owner = DevCertificate("owner");
    const TimeObject notAfter(DateRecord(31, Month(12), 2049), TimeOfDay(23, 59, 59), TimeZone::GMT());
    EXPECT_EQ(NotAfter(owner), Instant(notAfter));
    const TimeObject notBefore(DateRecord(1, Month(1), 2024), TimeOfDay(0, 0, 0), TimeZone::GMT());
    EXPECT_EQ(CertificateValidityInterval(owner), Instant(notAfter) - Instant(notBefore));

    EXPECT_EQ(MakeString(FirstCommonName(owner)), "KIV Development Site Owner");
    EXPECT_EQ(MakeString(FirstOrganization(owner)), "KIV Development");
    EXPECT_EQ(MakeString(FirstNameEntry(owner.Get(), NID_name)),
              "GatherURL:http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite");
    EXPECT_TRUE(FirstCommonName(nullptr).IsEmpty());

    EXPECT_EQ(SerialNumber(owner), 0x1002);
    EXPECT_TRUE(SerialNumbersAreEqual(owner, owner));
    AutoX509 registrar = DevCertificate("registrar");
    EXPECT_FALSE(SerialNumbersAreEqual(owner, registrar));
    EXPECT_FALSE(SerialNumbersAreEqual(owner, nullptr));

    bool negative = false;
    for (int i = 0; i < 200 && !negative; ++i)
        negative = RandomSerialNumber() < 0;
    EXPECT_TRUE(negative);
}

TEST_F(X509CertificateTest, SHA1HashIsTheFingerprintOfTheEncoding)
{
    AutoX509 root = DevCertificate("root");
    const OpenSSLHashValue hash = SHA1Hash(root);
    SizedAutoArray<unsigned char> der = WriteX509(root);
    unsigned char expected[SHA_DIGEST_LENGTH];
    KIV_CRYPTO(SHA1)(der.begin, der.Count(), expected);
    EXPECT_TRUE(hash == OpenSSLHashValue(ConstData(expected, sizeof(expected)), NID_sha1));
}

TEST_F(X509CertificateTest, SubjectAltNameText)
{
    EXPECT_EQ(Text(SubjectAltName(WithSubjectAltName("DNS:alpha,email:a@example.test,IP:10.0.0.1"))),
              "DNS:alpha,IP:10.0.0.1");
    EXPECT_EQ(Text(SubjectAltName(WithSubjectAltName("DNS:alpha,DNS:beta,IP:10.1.2.3"))),
              "DNS:alpha,DNS:beta,IP:10.1.2.3");
    EXPECT_EQ(Text(SubjectAltName(WithSubjectAltName("IP:2001:db8:0:0:0:0:0:1,URI:http://x.test/"))),
              "IP:2001:db8::1");
    EXPECT_EQ(Text(SubjectAltName(DevCertificate("relay"))), "DNS:localhost,DNS:relay.example.test,IP:127.0.0.1,IP:::1");
    EXPECT_EQ(Text(SubjectAltName(DevCertificate("root"))), "");
    EXPECT_EQ(Text(SubjectAltName(nullptr)), "");
}

TEST_F(X509CertificateTest, SubjectAltNameRefusesBadIPAddressLengths)
{
    for (int length : {0, 3, 5, 15, 17}) {
        SCOPED_TRACE(length);
        GENERAL_NAMES* names = reinterpret_cast<GENERAL_NAMES*>(KIV_CRYPTO(sk_new_null)());
        GENERAL_NAME* name = KIV_CRYPTO(GENERAL_NAME_new)();
        name->type = GEN_IPADD;
        name->d.iPAddress = KIV_CRYPTO(ASN1_OCTET_STRING_new)();
        const std::string bytes(static_cast<std::size_t>(length), '\x0a');
        KIV_CRYPTO(ASN1_OCTET_STRING_set)(name->d.iPAddress, reinterpret_cast<const unsigned char*>(bytes.data()), length);
        KIV_CRYPTO(sk_push)(reinterpret_cast<OPENSSL_STACK*>(names), name);
        AutoX509Extension extension = MakeX509Extension(NID_subject_alt_name, false, names);
        KIV_CRYPTO(GENERAL_NAMES_free)(names);
        TestCertificateSpec spec;
        spec.extensions.push_back(extension);
        AutoX509 certificate = MakeTestCertificate(spec, SharedTestKey());
        EXPECT_THROW(SubjectAltName(certificate), GetSubjectAltName_Failed);
    }
}

TEST_F(X509CertificateTest, ComparisonsForLookup)
{
    TestCertificateSpec spec;
    spec.serial = 77;
    AutoX509 first = MakeTestCertificate(spec, SharedTestKey());
    AutoX509 resigned = DuplicateX509(first);
    Sign(resigned, SecondSharedTestKey(), KIV_CRYPTO(EVP_sha256)());
    EXPECT_TRUE(PublicKeysAreEqual(first, resigned));
    EXPECT_FALSE(PublicKeysAreEqual(first, nullptr));
    EXPECT_TRUE(IsSignedBy(first, SharedTestKey()));
    EXPECT_FALSE(IsSignedBy(resigned, SharedTestKey()));
    EXPECT_TRUE(CertificateMatchesPrivateKey(first, SharedTestKey()));
    EXPECT_THROW(CheckCertificateMatchesPrivateKey(first, SecondSharedTestKey()), CertificateDoesNotMatchPrivateKey);

    // Same names and serial: identical unless both carry different subject key identifiers.
    spec.subjectKeyID = false;
    AutoX509 withoutID = MakeTestCertificate(spec, SecondSharedTestKey());
    EXPECT_TRUE(IdenticalForCertificateLookup(first, withoutID));
    EXPECT_FALSE(PublicKeysAreEqual(first, withoutID));
    spec.subjectKeyID = true;
    AutoX509 otherID = MakeTestCertificate(spec, SecondSharedTestKey());
    EXPECT_FALSE(IdenticalForCertificateLookup(first, otherID));
    spec.serial = 78;
    AutoX509 otherSerial = MakeTestCertificate(spec, SharedTestKey());
    EXPECT_FALSE(IdenticalForCertificateLookup(first, otherSerial));
}

TEST_F(X509CertificateTest, KeyUsageAndAuthorityKeyIdentifier)
{
    struct Case {
        unsigned long mask;
        std::vector<int> bits;
    };
    for (const Case& c : {Case{5, {0, 2}}, Case{96, {5, 6}}, Case{0, {}}}) {
        SCOPED_TRACE(c.mask);
        AutoX509Extension extension = MakeKeyUsageExtension(c.mask);
        EXPECT_EQ(KIV_CRYPTO(X509_EXTENSION_get_critical)(extension), 1);
        AutoASN1BitString bits(static_cast<ASN1_BIT_STRING*>(KIV_CRYPTO(X509V3_EXT_d2i)(extension)));
        ASSERT_TRUE(bits);
        for (int bit = 0; bit < 16; ++bit)
            EXPECT_EQ(GetBit(bits, static_cast<unsigned long>(bit)),
                      std::find(c.bits.begin(), c.bits.end(), bit) != c.bits.end())
                << bit;
    }

    TestCertificateSpec spec;
    AutoX509 certificate = MakeTestCertificate(spec, SharedTestKey());
    AddKeyUsageExtension(certificate, 5);
    // The library's cache, in its own layout, follows the extension.
    EXPECT_EQ(KIV_CRYPTO(X509_get_key_usage)(certificate), uint32_t(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));

    AutoX509 owner = DevCertificate("owner");
    AutoAuthorityKeyID id = MakeAuthorityKeyID(owner);
    CacheExtensions(owner);
    EXPECT_EQ(KIV_CRYPTO(ASN1_OCTET_STRING_cmp)(id->keyid, KIV_CRYPTO(X509_get0_subject_key_id)(owner)), 0);
    EXPECT_EQ(id->issuer, nullptr);
    EXPECT_EQ(id->serial, nullptr);
    AutoX509Extension idExtension = MakeX509Extension(id);
    EXPECT_EQ(KIV_CRYPTO(X509_EXTENSION_get_critical)(idExtension), 0);

    spec.subjectKeyID = false;
    AutoX509 withoutID = MakeTestCertificate(spec, SharedTestKey());
    EXPECT_THROW(MakeAuthorityKeyID(withoutID), MakeAuthorityKeyID_Failed);
    EXPECT_THROW(MakeAuthorityKeyID(nullptr), MakeAuthorityKeyID_Failed);

    // An identifier of the system's own for which no extension method is registered.
    EXPECT_THROW(MakeX509Extension(KIVIntendedSiteNID(), false, id.Get()), MakeX509Extension_Failed);
}

TEST_F(X509CertificateTest, CertificateFiles)
{
    TemporaryDirectory directory;
    const std::string dir = directory.Path();
    const FileLocation missing((dir + "/missing.pem").c_str());
    const FileLocation empty((dir + "/empty.pem").c_str());
    std::ofstream(dir + "/empty.pem").close();
    AutoX509 root = DevCertificate("root");
    AutoX509 owner = DevCertificate("owner");
    {
        SizedAutoArray<unsigned char> der = WriteX509(root);
        std::ofstream(dir + "/root.der", std::ios::binary).write(reinterpret_cast<const char*>(der.begin),
                                                                 static_cast<std::streamsize>(der.Count()));
    }
    EXPECT_FALSE(IsValidX509File(missing));
    EXPECT_FALSE(IsValidX509File(empty));
    EXPECT_FALSE(IsValidX509File(FileLocation((dir + "/root.der").c_str())));
    EXPECT_TRUE(IsValidX509File(FileLocation((DevPKIDirectory() + "/root.cert.pem").c_str())));

    // Two blocks, each followed by an empty line; read back in order.
    AutoX509Stack stack = CreateX509Stack();
    PushX509(stack, owner);
    PushX509(stack, root);
    const FileLocation both((dir + "/both.pem").c_str());
    PEMWriteX509StackFile(stack, both);
    const std::string text = ReadTextFile(dir + "/both.pem");
    EXPECT_NE(text.find("-----END CERTIFICATE-----\n\n-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 27), "-----END CERTIFICATE-----\n\n");
    AutoX509Stack read = ReadMultipleX509FromFile(both);
    ASSERT_EQ(X509Count(read), 2);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(X509At(read, 0), owner), 0);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(X509At(read, 1), root), 0);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(ReadX509File(both), owner), 0);

    const FileLocation single((dir + "/single.pem").c_str());
    PEMWriteX509File(root, single);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(ReadX509String(ReadTextFile(dir + "/single.pem")), root), 0);

    EXPECT_EQ(X509Count(ReadX509FilesIntoStack({})), 0);
    EXPECT_EQ(X509Count(ReadX509FilesIntoStack({single, both})), 2);
    EXPECT_THROW(ReadX509FilesIntoStack({single, empty}), PEMReadX509Failed);
    EXPECT_THROW(ReadX509String(""), PEMReadX509Failed);

    AutoBIO out = NewBIO(KIV_CRYPTO(BIO_s_mem)());
    PEMWriteX509WithText(out, root);
    char* data = nullptr;
    const long size = KIV_CRYPTO(BIO_ctrl)(out, BIO_CTRL_INFO, 0, &data);
    const std::string withText(data, static_cast<std::size_t>(size));
    EXPECT_EQ(withText.rfind("Certificate:", 0), 0u);
    EXPECT_NE(withText.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

} // namespace
