#include "CryptoTestSupport.h"
#include "X509TestPKI.h"

#include "crypto/CRLSupportingCertificates.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/PrivateObjectIdentifiers.h"
#include "crypto/X509CRL.h"
#include "crypto/X509CRLStack.h"
#include "logging/LogManager.h"
#include "tests/logging/RecordingLogWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class X509CRLTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void SetUp() override
    {
        owner = DevCertificate("owner");
        ownerKey = DevKey("owner");
    }
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }

    static AutoX509Extension Extension(int nid, const char* value)
    {
        X509V3_CTX context;
        KIV_CRYPTO(X509V3_set_ctx)(&context, nullptr, nullptr, nullptr, nullptr, 0);
        AutoX509Extension extension(KIV_CRYPTO(X509V3_EXT_conf_nid)(nullptr, &context, nid, value));
        EXPECT_TRUE(extension);
        return extension;
    }
    static int ExtensionIndex(X509_CRL* crl, int nid)
    {
        for (int i = 0; i < KIV_CRYPTO(X509_CRL_get_ext_count)(crl); ++i)
            if (KIV_CRYPTO(OBJ_obj2nid)(KIV_CRYPTO(X509_EXTENSION_get_object)(KIV_CRYPTO(X509_CRL_get_ext)(crl, i))) == nid)
                return i;
        return -1;
    }
    static AutoASN1Integer Serial(long value) { return NewASN1Integer(value); }

    AutoX509 owner;
    AutoEVP_PKEY ownerKey;
};

TEST_F(X509CRLTest, TheDevelopmentCRLRevokesItsListedSerial)
{
    AutoX509_CRL crl = DevCRL();
    AutoX509 revoked = DevCertificate("revoked");
    AutoX509 client = DevCertificate("client");
    EXPECT_TRUE(RevokesSerialNumber(crl, KIV_CRYPTO(X509_get_serialNumber)(revoked)));
    EXPECT_FALSE(RevokesSerialNumber(crl, KIV_CRYPTO(X509_get_serialNumber)(client)));

    AutoX509 registrar = DevCertificate("registrar");
    AutoX509Stack candidates = CreateX509Stack();
    PushX509(candidates, registrar);
    PushX509(candidates, owner);
    EXPECT_EQ(FindIssuingCertificate(crl, candidates), owner.Get());
    AutoX509Stack none = CreateX509Stack();
    EXPECT_EQ(FindIssuingCertificate(crl, none), nullptr);
    AutoX509Stack others = CreateX509Stack();
    PushX509(others, registrar);
    EXPECT_EQ(FindIssuingCertificate(crl, others), nullptr);
}

TEST_F(X509CRLTest, FindIssuingCertificateChecksKeyIdentifiersAndSignatures)
{
    // Same subject as the owner, another key and key identifier; then the owner's own key without an
    // identifier.
    TestCertificateSpec spec;
    spec.commonName = "issuer";
    AutoX509 otherKeyID = MakeTestCertificate(spec, SecondSharedTestKey());
    spec.subjectKeyID = false;
    AutoX509 noKeyID = MakeTestCertificate(spec, SharedTestKey());
    spec.subjectKeyID = true;
    AutoX509 rightKey = MakeTestCertificate(spec, SharedTestKey());
    AutoX509_CRL crl = MakeTestCRL(rightKey, SharedTestKey(), UTCDate(2026, 3, 1), {5});

    AutoX509Stack stack = CreateX509Stack();
    PushX509(stack, otherKeyID);
    PushX509(stack, rightKey);
    EXPECT_EQ(FindIssuingCertificate(crl, stack), rightKey.Get());
    AutoX509Stack withoutID = CreateX509Stack();
    PushX509(withoutID, otherKeyID);
    PushX509(withoutID, noKeyID);
    EXPECT_EQ(FindIssuingCertificate(crl, withoutID), noKeyID.Get());
    // The right subject without an identifier, but a key that does not verify the CRL.
    spec.subjectKeyID = false;
    AutoX509 wrongKey = MakeTestCertificate(spec, SecondSharedTestKey());
    AutoX509Stack noVerifier = CreateX509Stack();
    PushX509(noVerifier, wrongKey);
    EXPECT_EQ(FindIssuingCertificate(crl, noVerifier), nullptr);
}

TEST_F(X509CRLTest, ShouldReplaceByLastUpdate)
{
    AutoX509_CRL february = MakeTestCRL(owner, ownerKey, UTCDate(2026, 2, 1), {});
    AutoX509_CRL march = MakeTestCRL(owner, ownerKey, UTCDate(2026, 3, 1), {});
    AutoX509_CRL alsoMarch = MakeTestCRL(owner, ownerKey, UTCDate(2026, 3, 1), {7});
    EXPECT_TRUE(ShouldReplace(march, february));
    EXPECT_FALSE(ShouldReplace(february, march));
    EXPECT_FALSE(ShouldReplace(alsoMarch, march));

    AutoX509_CRL unreadable = DuplicateX509_CRL(march);
    AutoASN1UTCTime fraction = MakeASN1TimeText("20260401000000.5Z");
    SetLastUpdate(unreadable, fraction);
    EXPECT_FALSE(ShouldReplace(unreadable, february));
    EXPECT_TRUE(ShouldReplace(february, unreadable));
}

TEST_F(X509CRLTest, CriticalExtensionsDecideWhetherAListedSerialIsRevoked)
{
    // A CRL that cannot be used says so in a "critical" line naming its issuer and the extension.
    RecordingLogWriter writer({"critical"});
    LoggingScope logging(writer);
    ASSERT_TRUE(IsLogging(U8("critical")));
    std::size_t seen = 0;
    auto newLines = [&writer, &seen] {
        LogManager::The().FlushMessages();
        const std::vector<std::string> lines = writer.Lines();
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end());
        seen = lines.size();
        return fresh;
    };
    char issuerText[256] = "";
    KIV_CRYPTO(X509_NAME_oneline)(KIV_CRYPTO(X509_get_subject_name)(owner), issuerText, sizeof(issuerText));
    const std::string unusable = std::string("critical|CRL of ") + issuerText + " cannot be used: ";

    // No critical extension: listed serials only.
    AutoX509_CRL plain = MakeTestCRL(owner, ownerKey, UTCDate(2026, 3, 1), {5, 9});
    EXPECT_TRUE(RevokesSerialNumber(plain, Serial(9)));
    EXPECT_FALSE(RevokesSerialNumber(plain, Serial(6)));

    // The issuing distribution point and the delta indicator are understood: still revoked.
    AutoX509_CRL scoped = MakeTestCRL(owner, ownerKey, UTCDate(2026, 3, 1), {5});
    AutoX509Extension idp = Extension(NID_issuing_distribution_point, "critical,onlyuser:TRUE");
    AddExtension(scoped, idp);
    AutoASN1Integer base = NewASN1Integer(4);
    AutoX509Extension delta = MakeX509Extension(NID_delta_crl, true, base.Get());
    AddExtension(scoped, delta);
    EXPECT_TRUE(RevokesSerialNumber(scoped, Serial(5)));
    EXPECT_EQ(newLines(), std::vector<std::string>{}) << "usable CRLs log nothing";

    // Any other critical extension, known to the library or not, leaves a CRL that cannot be judged.
    AutoX509_CRL criticalNumber = MakeTestCRL(owner, ownerKey, UTCDate(2026, 3, 1), {5});
    AutoASN1Integer three = NewASN1Integer(3);
    AutoX509Extension number = MakeX509Extension(NID_crl_number, true, three.Get());
    AddExtension(criticalNumber, number);
    EXPECT_FALSE(RevokesSerialNumber(criticalNumber, Serial(5)));
    EXPECT_EQ(newLines(),
              std::vector<std::string>{unusable + "unrecognised critical CRL extension X509v3 CRL Number"});

    AutoX509_CRL unknown = MakeTestCRL(owner, ownerKey, UTCDate(2026, 3, 1), {5});
    X509V3_CTX context;
    KIV_CRYPTO(X509V3_set_ctx)(&context, nullptr, nullptr, nullptr, nullptr, 0);
    AutoX509Extension private_(KIV_CRYPTO(X509V3_EXT_conf)(nullptr, &context, "1.3.6.1.4.1.78129.99", "critical,DER:05:00"));
    ASSERT_TRUE(private_);
    AddExtension(unknown, private_);
    EXPECT_FALSE(RevokesSerialNumber(unknown, Serial(5)));
    EXPECT_EQ(newLines(),
              std::vector<std::string>{unusable + "unrecognised critical CRL extension 1.3.6.1.4.1.78129.99"});

    // An unlisted serial is not revoked whatever the CRL holds, and nothing is said about it.
    EXPECT_FALSE(RevokesSerialNumber(unknown, Serial(6)));
    EXPECT_EQ(newLines(), std::vector<std::string>{});
}

TEST_F(X509CRLTest, DeleteExtensionsByNIDLeavesTheOthers)
{
    AutoX509_CRL crl = MakeTestCRL(owner, ownerKey, UTCDate(2026, 3, 1), {});
    const int before = KIV_CRYPTO(X509_CRL_get_ext_count)(crl);
    AutoASN1Integer one = NewASN1Integer(1);
    AutoX509Extension number = MakeX509Extension(NID_crl_number, false, one.Get());
    AddExtension(crl, number);
    AddExtension(crl, number);
    EXPECT_EQ(KIV_CRYPTO(X509_CRL_get_ext_count)(crl), before + 2);
    DeleteExtensionsByNID(crl, NID_crl_number);
    EXPECT_EQ(KIV_CRYPTO(X509_CRL_get_ext_count)(crl), before);
    EXPECT_TRUE(KeyIDExtension(crl));
    EXPECT_FALSE(KeyIDExtension(nullptr));
    EXPECT_THROW(DeleteExtensionsByNID(crl, 999999), DeleteCRLExtensionsByNID_Failed);
}

TEST_F(X509CRLTest, EncodingsOfCRLsAndStacks)
{
    AutoX509_CRL crl = DevCRL();
    std::string der(X509_CRLWrittenSizeBound(crl), '\0');
    Buffer buffer(reinterpret_cast<unsigned char*>(&der[0]), reinterpret_cast<unsigned char*>(&der[0]) + der.size());
    WriteX509_CRL(buffer, crl);
    AutoX509_CRL read = CreateX509_CRL();
    ConstBuffer cursor(ConstData(der.data(), der.size()));
    ReadX509_CRL(cursor, read);
    EXPECT_EQ(KIV_CRYPTO(X509_CRL_cmp)(read, crl), 0);
    EXPECT_TRUE(IsSignedBy(read, GetPublicKey(owner)));
    EXPECT_FALSE(IsSignedBy(read, nullptr));
    ConstBuffer garbage(ConstData("garbage"));
    EXPECT_THROW(ReadX509_CRL(garbage, read), ReadX509_CRLFailed);
    EXPECT_TRUE(IsSignedBy(read, GetPublicKey(owner))); // the object survived the failure

    AutoX509_CRLStack empty = CreateX509_CRLStack();
    EXPECT_EQ(WriteX509_CRLStackString(empty), std::string("\xA1\x00", 2));
    AutoX509_CRLStack target = CreateX509_CRLStack();
    const std::string emptyBytes = WriteX509_CRLStackString(empty);
    ConstBuffer emptyCursor(ConstData(emptyBytes.data(), emptyBytes.size()));
    ReadX509_CRLStack(emptyCursor, target);
    EXPECT_EQ(X509_CRLCount(target), 0);

    AutoX509_CRLStack three = CreateX509_CRLStack();
    for (unsigned day : {3u, 1u, 2u}) {
        AutoX509_CRL one = MakeTestCRL(owner, ownerKey, UTCDate(2026, 3, day), {long(day)});
        AddX509_CRL(three, one);
        EXPECT_FALSE(one);
    }
    const std::string bytes = WriteX509_CRLStackString(three);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xA1);
    ConstBuffer stackCursor(ConstData(bytes.data(), bytes.size()));
    ReadX509_CRLStack(stackCursor, target);
    ASSERT_EQ(X509_CRLCount(target), 3);
    for (int i = 1; i < 3; ++i) {
        unsigned char* previous = nullptr;
        unsigned char* current = nullptr;
        const int previousLength = KIV_CRYPTO(i2d_X509_CRL)(X509_CRLAt(target, i - 1), &previous);
        const int currentLength = KIV_CRYPTO(i2d_X509_CRL)(X509_CRLAt(target, i), &current);
        EXPECT_LT(std::string(reinterpret_cast<char*>(previous), previousLength),
                  std::string(reinterpret_cast<char*>(current), currentLength));
        KIV_CRYPTO(CRYPTO_free)(previous, __FILE__, __LINE__);
        KIV_CRYPTO(CRYPTO_free)(current, __FILE__, __LINE__);
    }
    ConstBuffer certificateSet(ConstData("\x31\x00", 2));
    EXPECT_THROW(ReadX509_CRLStack(certificateSet, target), ReadX509_CRLStackFailed);

    AutoX509_CRL outsider = DevCRL();
    EXPECT_THROW(RemoveX509_CRL(three, outsider), RemoveX509_CRLFailed);
    EXPECT_EQ(X509_CRLCount(three), 3);
    AutoX509_CRL taken = RemoveX509_CRL(three, X509_CRLAt(three, 1));
    EXPECT_TRUE(taken);
    EXPECT_EQ(X509_CRLCount(three), 2);
    EXPECT_EQ(X509_CRLCount(DuplicateX509_CRLStack(three)), 2);
}

TEST_F(X509CRLTest, SupportingCertificatesRoundTrip)
{
    AutoX509_CRL crl = MakeTestCRL(owner, ownerKey, UTCDate(2026, 3, 1), {5});
    EXPECT_FALSE(GetSupportingCertificates(crl));
    EXPECT_THROW(GetSupportingCertificates(nullptr), GetCRLSupportingCertificatesFailed);

    AutoX509 registrar = DevCertificate("registrar");
    AutoX509Stack supporting = CreateX509Stack();
    PushX509(supporting, owner);
    PushX509(supporting, registrar);
    AddSupportingCertificatesExtension(crl, supporting);
    Sign(crl, ownerKey, KIV_CRYPTO(EVP_sha256)());

    // Through the DER form and back, as the revocation store keeps it.
    std::string der(X509_CRLWrittenSizeBound(crl), '\0');
    Buffer buffer(reinterpret_cast<unsigned char*>(&der[0]), reinterpret_cast<unsigned char*>(&der[0]) + der.size());
    WriteX509_CRL(buffer, crl);
    AutoX509_CRL read = CreateX509_CRL();
    ConstBuffer cursor(ConstData(der.data(), der.size()));
    ReadX509_CRL(cursor, read);

    AutoX509Stack carried = GetSupportingCertificates(read);
    ASSERT_TRUE(carried);
    ASSERT_EQ(X509Count(carried), 2);
    int matches = 0;
    for (int i = 0; i < 2; ++i)
        matches += KIV_CRYPTO(X509_cmp)(X509At(carried, i), owner) == 0 ||
                   KIV_CRYPTO(X509_cmp)(X509At(carried, i), registrar) == 0;
    EXPECT_EQ(matches, 2);
    const int index = ExtensionIndex(read, SupportingCertificatesNID());
    ASSERT_GE(index, 0);
    EXPECT_EQ(KIV_CRYPTO(X509_EXTENSION_get_critical)(KIV_CRYPTO(X509_CRL_get_ext)(read, index)), 0);

    DeleteSupportingCertificates(read);
    EXPECT_FALSE(GetSupportingCertificates(read));
}

} // namespace
