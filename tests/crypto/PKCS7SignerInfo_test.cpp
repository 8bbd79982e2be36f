// Signing primitives: signer infos, raw signatures over byte ranges, attribute sets and the intended-site
// attribute, with the development PKI's keys.

#include "crypto/IntendedSite.h"
#include "crypto/PKCS7SignerInfo.h"
#include "crypto/PrivateObjectIdentifiers.h"
#include "crypto/SignedHash.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/Keys.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLHashValue.h"
#include "core/CaughtException.h"

#include "CryptoTestSupport.h"
#include "PKCS7TestFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PKCS7Fixtures;

namespace {

class PKCS7SignerInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void SetUp() override
    {
        owner = LoadCertificate("owner");
        ownerKey = LoadKey("owner");
        operatorKey = LoadKey("operator");
    }
    AutoX509 owner;
    AutoEVP_PKEY ownerKey;
    AutoEVP_PKEY operatorKey;
};

UStringRef<UTF8> U8View(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(bytes, bytes + text.size());
}

int AttributeNID(X509_ATTRIBUTE* attribute)
{
    return KIV_CRYPTO(OBJ_obj2nid)(KIV_CRYPTO(X509_ATTRIBUTE_get0_object)(attribute));
}

OpenSSLHashValue SomeDigest()
{
    const unsigned char bytes[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    return OpenSSLHashValue(ConstData(bytes, sizeof bytes), kNID_sha256);
}

TEST_F(PKCS7SignerInfoTest, SignerInfoNeedsTheCertificatesOwnKey)
{
    EXPECT_THROW(CreateSignerInfo(owner, operatorKey, EVPDigests::SHA256()), CertificateDoesNotMatchPrivateKey);
    AutoPKCS7SignerInfo signerInfo = CreateSignerInfo(owner, ownerKey, EVPDigests::SHA256());
    ASSERT_TRUE(signerInfo);
    EXPECT_EQ(KIV_CRYPTO(ASN1_INTEGER_cmp)(signerInfo->issuer_and_serial->serial,
                                           KIV_CRYPTO(X509_get_serialNumber)(owner)),
              0);
    EXPECT_EQ(KIV_CRYPTO(OBJ_obj2nid)(signerInfo->digest_alg->algorithm), kNID_sha256);
}

TEST_F(PKCS7SignerInfoTest, SignedHashNeedsRoomAndCatchesChangedData)
{
    const std::string text = "the signed bytes";
    const ConstData data(text.data(), text.size());
    const unsigned maximum = MaximumSignedHashSize(ownerKey);
    ASSERT_GT(maximum, 0u);

    std::vector<unsigned char> storage(maximum);
    Buffer tooSmall(storage.data(), storage.data() + maximum - 1);
    EXPECT_THROW(MakeSignedHash(tooSmall, data, EVPDigests::SHA256(), ownerKey), MakeSignedHashFailed);
    EXPECT_EQ(tooSmall.position, storage.data()) << "nothing written";

    Buffer room(storage.data(), storage.data() + maximum);
    MakeSignedHash(room, data, EVPDigests::SHA256(), ownerKey);
    const ConstData signature(storage.data(), room.position);
    EXPECT_EQ(signature.Length(), maximum) << "an RSA signature has the modulus' size";

    AutoEVP_PKEY publicKey = GetPublicKey(owner);
    EXPECT_NO_THROW(VerifySignedHash(data, signature, EVPDigests::SHA256(), publicKey));
    std::string changed = text;
    changed[3] ^= 1;
    EXPECT_THROW(
        VerifySignedHash(ConstData(changed.data(), changed.size()), signature, EVPDigests::SHA256(), publicKey),
        VerifySignedHashFailed);
    EXPECT_THROW(VerifySignedHash(data, signature, EVPDigests::SHA1(), publicKey), VerifySignedHashFailed);
    EXPECT_THROW(VerifySignedHash(data, signature, EVPDigests::SHA256(), GetPublicKey(LoadCertificate("operator"))),
                 VerifySignedHashFailed);
}

TEST_F(PKCS7SignerInfoTest, AttributeStacksHoldTheirAttributesInOrder)
{
    AutoX509AttributeStack signature = MakeSignatureAttributeStack(SomeDigest(), NID_pkcs7_data, NewASN1UTCTimeNow());
    ASSERT_EQ(X509AttributeCount(signature), 3);
    EXPECT_EQ(AttributeNID(X509AttributeAt(signature, 0)), NID_pkcs9_contentType);
    EXPECT_EQ(AttributeNID(X509AttributeAt(signature, 1)), NID_pkcs9_signingTime);
    EXPECT_EQ(AttributeNID(X509AttributeAt(signature, 2)), NID_pkcs9_messageDigest);
    ASN1_TYPE* contentType = KIV_CRYPTO(X509_ATTRIBUTE_get0_type)(X509AttributeAt(signature, 0), 0);
    ASSERT_EQ(contentType->type, V_ASN1_OBJECT);
    EXPECT_EQ(KIV_CRYPTO(OBJ_obj2nid)(contentType->value.object), NID_pkcs7_data);
    ASN1_TYPE* digest = KIV_CRYPTO(X509_ATTRIBUTE_get0_type)(X509AttributeAt(signature, 2), 0);
    ASSERT_EQ(digest->type, V_ASN1_OCTET_STRING);
    EXPECT_TRUE(AsConstData(digest->value.octet_string) == SomeDigest().Bytes());

    AutoX509AttributeStack counter = MakeCountersignatureAttributeStack(SomeDigest(), NewASN1UTCTimeNow());
    ASSERT_EQ(X509AttributeCount(counter), 2);
    EXPECT_EQ(AttributeNID(X509AttributeAt(counter, 0)), NID_pkcs9_signingTime);
    EXPECT_EQ(AttributeNID(X509AttributeAt(counter, 1)), NID_pkcs9_messageDigest);

    AutoX509AttributeStack copy = DuplicateX509AttributeStack(signature);
    AddAttributes(copy, counter);
    ASSERT_EQ(X509AttributeCount(copy), 5);
    EXPECT_NE(X509AttributeAt(copy, 0), X509AttributeAt(signature, 0)) << "copies, not shared attributes";
    EXPECT_EQ(AttributeNID(X509AttributeAt(copy, 3)), NID_pkcs9_signingTime);

    // The DER of the set starts with the universal SET tag and is exactly as long as its bound.
    const unsigned bound = X509AttributeStackWrittenSizeBound(signature);
    std::vector<unsigned char> der(bound);
    Buffer small(der.data(), der.data() + bound - 1);
    EXPECT_THROW(WriteX509AttributeStack(small, signature), WriteX509AttributeStackFailed);
    EXPECT_EQ(small.position, der.data());
    Buffer exact(der.data(), der.data() + bound);
    WriteX509AttributeStack(exact, signature);
    EXPECT_TRUE(exact.Full());
    EXPECT_EQ(der[0], 0x31);
}

TEST_F(PKCS7SignerInfoTest, BooleanAttributeStoresFF)
{
    AutoX509Attribute yes = NewBooleanX509Attribute(KIVActionAuthorizationNID(), true);
    AutoX509Attribute no = NewBooleanX509Attribute(KIVActionAuthorizationNID(), false);
    ASN1_TYPE* yesValue = KIV_CRYPTO(X509_ATTRIBUTE_get0_type)(yes, 0);
    ASN1_TYPE* noValue = KIV_CRYPTO(X509_ATTRIBUTE_get0_type)(no, 0);
    ASSERT_EQ(yesValue->type, V_ASN1_BOOLEAN);
    EXPECT_EQ(yesValue->value.boolean, 0xFF);
    EXPECT_EQ(noValue->value.boolean, 0);
    EXPECT_EQ(AttributeNID(yes), KIVActionAuthorizationNID());
}

TEST_F(PKCS7SignerInfoTest, SignedAttributeSetIsCoveredByTheSignature)
{
    AutoX509AttributeStack attributes = MakeSignatureAttributeStack(SomeDigest(), NID_pkcs7_data, NewASN1UTCTimeNow());
    AddAttribute(attributes, MakeIntendedSiteAttribute(U8View("ActionSite")));
    const unsigned bound = X509AttributeStackWrittenSizeBound(attributes);
    std::vector<unsigned char> der(bound);
    Buffer out(der.data(), der.data() + bound);
    WriteX509AttributeStack(out, attributes);

    AutoPKCS7SignerInfo signerInfo = SignAttributeStack(std::move(attributes), owner, ownerKey, EVPDigests::SHA256());
    EXPECT_FALSE(attributes) << "the signer info took the set";
    ASSERT_EQ(X509AttributeCount(signerInfo->auth_attr), 4);
    EXPECT_NO_THROW(VerifySignedHash(ConstData(der.data(), der.size()), AsConstData(signerInfo->enc_digest),
                                     EVPDigests::SHA256(), GetPublicKey(owner)));
    EXPECT_NO_THROW(CheckKIVIntendedSite(signerInfo, U8View("ActionSite"), true));

    // Its DER form reads back, and reading stops at the end of the signer info.
    const unsigned size = PKCS7SignerInfoWrittenSizeBound(signerInfo);
    std::vector<unsigned char> bytes(size + 3, 0xEE);
    Buffer write(bytes.data(), bytes.data() + size + 3);
    WritePKCS7SignerInfo(write, signerInfo);
    EXPECT_EQ(write.position, bytes.data() + size);
    ConstBuffer read(bytes.data(), bytes.data() + bytes.size());
    AutoPKCS7SignerInfo back = ReadPKCS7SignerInfo(read);
    EXPECT_EQ(read.position, bytes.data() + size) << "the cursor stops at the first byte after it";
    ASSERT_TRUE(back);
    EXPECT_EQ(X509AttributeCount(back->auth_attr), 4);
    EXPECT_TRUE(AsConstData(back->enc_digest) == AsConstData(signerInfo->enc_digest));

    ConstBuffer garbage(bytes.data() + size, bytes.data() + bytes.size());
    EXPECT_THROW(ReadPKCS7SignerInfo(garbage), ReadPKCS7SignerInfoFailed);
    EXPECT_EQ(garbage.position, bytes.data() + size);
}

TEST_F(PKCS7SignerInfoTest, IntendedSiteIsComparedExactly)
{
    AutoX509AttributeStack with = MakeSignatureAttributeStack(SomeDigest(), NID_pkcs7_data, NewASN1UTCTimeNow());
    AddAttribute(with, MakeIntendedSiteAttribute(U8View("CustomSite_Ünïcode")));
    AutoPKCS7SignerInfo named = SignAttributeStack(std::move(with), owner, ownerKey, EVPDigests::SHA256());
    AutoPKCS7SignerInfo unnamed = SignAttributeStack(
        MakeSignatureAttributeStack(SomeDigest(), NID_pkcs7_data, NewASN1UTCTimeNow()), owner, ownerKey,
        EVPDigests::SHA256());

    struct Case {
        PKCS7_SIGNER_INFO* signerInfo;
        const char* site;
        bool required;
        int outcome; // 0 passes, 1 not present, 2 does not match
    };
    const Case cases[] = {
        {named, "CustomSite_Ünïcode", true, 0},   {named, "CustomSite_Ünïcode", false, 0},
        {named, "customsite_ünïcode", false, 2},  {named, "CustomSite_Ünïcod", true, 2},
        {named, "CustomSite_Ünïcode ", true, 2},  {named, "", false, 2},
        {unnamed, "CustomSite_Ünïcode", false, 0}, {unnamed, "CustomSite_Ünïcode", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.site) + (c.required ? " required" : " optional"));
        switch (c.outcome) {
        case 0:
            EXPECT_NO_THROW(CheckKIVIntendedSite(c.signerInfo, U8View(c.site), c.required));
            break;
        case 1:
            EXPECT_THROW(CheckKIVIntendedSite(c.signerInfo, U8View(c.site), c.required), IntendedSiteNotPresent);
            break;
        default:
            EXPECT_THROW(CheckKIVIntendedSite(c.signerInfo, U8View(c.site), c.required), IntendedSiteDoesNotMatch);
        }
    }
    EXPECT_THROW(CheckKIVIntendedSite(nullptr, U8View("x"), false), GetKIVIntendedSiteFailed);

    // A value that is not an OCTET STRING counts as missing.
    AutoX509AttributeStack wrongType = CreateX509AttributeStack();
    AddAttribute(wrongType, NewBooleanX509Attribute(KIVIntendedSiteNID(), true));
    AutoPKCS7SignerInfo odd = SignAttributeStack(std::move(wrongType), owner, ownerKey, EVPDigests::SHA256());
    EXPECT_THROW(CheckKIVIntendedSite(odd, U8View("x"), true), IntendedSiteNotPresent);
    EXPECT_NO_THROW(CheckKIVIntendedSite(odd, U8View("x"), false));
}

TEST_F(PKCS7SignerInfoTest, IntendedSiteFailuresCrossThreadsWithTheirType)
{
    AutoPKCS7SignerInfo unnamed = SignAttributeStack(
        MakeSignatureAttributeStack(SomeDigest(), NID_pkcs7_data, NewASN1UTCTimeNow()), owner, ownerKey,
        EVPDigests::SHA256());
    AutoPtr<CaughtException> caught;
    try {
        CheckKIVIntendedSite(unnamed, U8View("x"), true);
    } catch (...) {
        caught = CopyCurrentException();
    }
    ASSERT_TRUE(caught);
    EXPECT_THROW(caught->ThrowACopy(), IntendedSiteNotPresent);
}

} // namespace
