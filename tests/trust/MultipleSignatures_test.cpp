// The multiple-signatures attribute of signatures made by the system: its encoding, and the check that
// ties each signer info to its siblings during verification.

#include "trust/MultipleSignatures.h"

#include "core/StartReceiveAndEnd.h"
#include "crypto/ASN1Values.h"
#include "text/time/TimeObject.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/NoAuthorizedSignature.h"
#include "crypto/PKCS7SignerInfo.h"
#include "trust/OpenSSLUtility.h"

#include "SMIMETestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SMIMETest;

namespace {

const std::string kContent = "signed content\r\n";

OPENSSL_STACK* Stack(STACK_OF(PKCS7_SIGNER_INFO) * stack)
{
    return reinterpret_cast<OPENSSL_STACK*>(stack);
}

PKCS7_SIGNER_INFO* SignerInfoAt(PKCS7* signature, int position)
{
    return static_cast<PKCS7_SIGNER_INFO*>(KIV_CRYPTO(sk_value)(Stack(signature->d.sign->signer_info), position));
}

AutoPKCS7SignerInfo CopySignerInfo(PKCS7_SIGNER_INFO* signerInfo)
{
    std::vector<unsigned char> der(PKCS7SignerInfoWrittenSizeBound(signerInfo));
    Buffer out(der.data(), der.data() + der.size());
    WritePKCS7SignerInfo(out, signerInfo);
    ConstBuffer in(der.data(), der.data() + der.size());
    return ReadPKCS7SignerInfo(in);
}

TimeObject UTCDate2020()
{
    return TimeObject(DateRecord(1, Month(1), 2020), TimeOfDay(0, 0, 0), TimeZone::GMT());
}

int DigestNID(PKCS7_SIGNER_INFO* signerInfo)
{
    return KIV_CRYPTO(OBJ_obj2nid)(signerInfo->digest_alg->algorithm);
}

// The DER of an attribute value's SEQUENCE, for hand-made values.
std::string Sequence(const std::string& contents)
{
    return std::string(1, '\x30') + std::string(1, static_cast<char>(contents.size())) + contents;
}

class MultipleSignaturesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StartOpenSSL();
        InstallMultiSignatureVerification();
    }

    void SetUp() override
    {
        owner = DevCertificate("owner");
        ownerKey = DevKey("owner");
        StartReceiveAndEnd(digests(HashAlgorithmSet(kNID_sha1, kNID_sha256)), ConstData(kContent.data(), kContent.size()));
    }

    AutoPKCS7 SignBoth() { return OpenSSLUtility::Sign(owner.Get(), ownerKey, digests, nullptr, U8(""), false); }

    // What verification makes of the signature: "verified n" or the reason nothing verified.
    std::string Verify(PKCS7* signature)
    {
        SignatureSet set;
        set.Add(DuplicatePKCS7(signature));
        HashSet fresh; // a digest is read out once
        StartReceiveAndEnd(fresh(HashAlgorithmSet(kNID_sha1, kNID_sha256)), ConstData(kContent.data(), kContent.size()));
        set.VerifySigners(fresh);
        if (set.VerifiedSignerCount() > 0)
            return "verified " + std::to_string(set.VerifiedSignerCount());
        try {
            set.ThrowAuthorizationError();
        } catch (const NoAuthorizedSignature& e) {
            return Text(ConstData(e.uwhat().begin(), e.uwhat().SizeInBytes()));
        }
        return "nothing thrown";
    }

    STACK_OF(X509) * Certificates(PKCS7* signature) { return signature->d.sign->cert; }

    AutoX509 owner;
    AutoEVP_PKEY ownerKey;
    HashSet digests;
};

TEST_F(MultipleSignaturesTest, SiblingsAreTiedTogether)
{
    AutoPKCS7 signature = SignBoth();
    ASSERT_EQ(KIV_CRYPTO(sk_num)(Stack(signature->d.sign->signer_info)), 2);
    EXPECT_EQ(DigestNID(SignerInfoAt(signature, 0)), kNID_sha1);
    EXPECT_EQ(DigestNID(SignerInfoAt(signature, 1)), kNID_sha256);
    EXPECT_EQ(Verify(signature), "verified 2");

    // Without its SHA-256 sibling the SHA-1 signer info fails, though its own signature is intact.
    AutoPKCS7 alone = DuplicatePKCS7(signature);
    KIV_CRYPTO(PKCS7_SIGNER_INFO_free)(static_cast<PKCS7_SIGNER_INFO*>(KIV_CRYPTO(sk_pop)(Stack(alone->d.sign->signer_info))));
    EXPECT_EQ(Verify(alone), "NoAuthorizedSignature (VerifyMultiSignaturesFailed)");

    // The SHA-256 signer info with another signing time, validly signed again: the SHA-1 one fails.
    PKCS7_SIGNER_INFO* sha256 = SignerInfoAt(signature, 1);
    AutoX509AttributeStack attributes = CreateX509AttributeStack();
    for (int i = 0; i < X509AttributeCount(sha256->auth_attr); ++i) {
        X509_ATTRIBUTE* attribute = X509AttributeAt(sha256->auth_attr, i);
        if (KIV_CRYPTO(OBJ_obj2nid)(KIV_CRYPTO(X509_ATTRIBUTE_get0_object)(attribute)) == NID_pkcs9_signingTime)
            AddAttribute(attributes, SigningTimeAttribute(NewASN1UTCTime(UTCDate2020())));
        else
            AddAttribute(attributes, DuplicateX509Attribute(attribute));
    }
    AutoPKCS7 changed = CreatePKCS7();
    SetType(changed, NID_pkcs7_signed);
    ContentNew(changed, NID_pkcs7_data);
    SetDetached(changed, true);
    AddSigner(changed, CopySignerInfo(SignerInfoAt(signature, 0)));
    AddSigner(changed, SignAttributeStack(std::move(attributes), owner, ownerKey, GetEVP_MD(kNID_sha256)));
    AddCertificate(changed, owner);
    SignatureSet set;
    set.Add(DuplicatePKCS7(changed));
    HashSet fresh;
    StartReceiveAndEnd(fresh(HashAlgorithmSet(kNID_sha1, kNID_sha256)), ConstData(kContent.data(), kContent.size()));
    set.VerifySigners(fresh);
    ASSERT_EQ(set.VerifiedSignerCount(), 1u);
    EXPECT_EQ(DigestNID(set.VerifiedSigner(0).signerInfo), kNID_sha256);
}

TEST_F(MultipleSignaturesTest, AttributeEncoding)
{
    AutoPKCS7 signature = SignBoth();
    PKCS7_SIGNER_INFO* sha1 = SignerInfoAt(signature, 0);
    int found = 0;
    for (int i = 0; i < X509AttributeCount(sha1->auth_attr); ++i) {
        X509_ATTRIBUTE* attribute = X509AttributeAt(sha1->auth_attr, i);
        if (KIV_CRYPTO(OBJ_obj2nid)(KIV_CRYPTO(X509_ATTRIBUTE_get0_object)(attribute)) != MultipleSignaturesNID())
            continue;
        ++found;
        ASN1_TYPE* value = KIV_CRYPTO(X509_ATTRIBUTE_get0_type)(attribute, 0);
        ASSERT_EQ(value->type, V_ASN1_OCTET_STRING);
        AutoPKCS7MultipleSignaturesAttribute parsed = DeserializePKCS7MultipleSignaturesAttribute(value->value.asn1_string);
        EXPECT_EQ(KIV_CRYPTO(OBJ_obj2nid)(parsed->digestAlgorithm->algorithm), kNID_sha256);
        EXPECT_EQ(KIV_CRYPTO(OBJ_obj2nid)(parsed->signatureAlgorithm->algorithm), NID_rsaEncryption);
        EXPECT_EQ(KIV_CRYPTO(OBJ_obj2nid)(parsed->signedAttrsHash->hashAlgorithm->algorithm), kNID_sha1);
        // The SHA-1 digest of the sibling's attributes, as 40 lowercase hexadecimal characters.
        HashSet hashes;
        HashAttributesForMultiSignature(SignerInfoAt(signature, 1)->auth_attr, hashes, HashAlgorithmSet(kNID_sha1));
        EXPECT_EQ(Text(AsConstData(parsed->signedAttrsHash->hash)), hashes.Get(kNID_sha1)->Value().AsHexString());
        EXPECT_EQ(AsConstData(parsed->signedAttrsHash->hash).Length(), 40u);
    }
    EXPECT_EQ(found, 1);

    // Serialised and read back: the same bytes again.
    OpenSSLHashValue hash(ConstData("0123456789abcdef0123", 20), kNID_sha1);
    AutoPKCS7MultipleSignaturesAttribute made = NewPKCS7MultipleSignaturesAttribute(hash, kNID_sha256, NID_rsaEncryption);
    AutoASN1OctetString der = SerializePKCS7MultipleSignaturesAttribute(made);
    AutoPKCS7MultipleSignaturesAttribute again = DeserializePKCS7MultipleSignaturesAttribute(der);
    EXPECT_EQ(Text(AsConstData(SerializePKCS7MultipleSignaturesAttribute(again))), Text(AsConstData(der)));

    // A fourth field, a missing field, or no SEQUENCE at all: refused.
    const ConstData whole = AsConstData(der);
    const std::string fields = Text(ConstData(whole.begin() + 2, whole.end()));
    for (const std::string& bad : {Sequence(fields + std::string("\x05\x00", 2)),
                                   Sequence(fields.substr(0, 30)), // the two 15-byte algorithm identifiers
                                   std::string("\x04\x01x", 3), std::string()}) {
        AutoASN1OctetString value = NewASN1OctetString(ConstData(bad.data(), bad.size()));
        EXPECT_THROW(DeserializePKCS7MultipleSignaturesAttribute(value), DeserializePKCS7MultipleSignaturesAttributeFailed);
    }
}

TEST_F(MultipleSignaturesTest, WhichAttributesAreChecked)
{
    AutoPKCS7 signature = SignBoth();
    PKCS7_SIGNER_INFO* sha1 = SignerInfoAt(signature, 0);
    STACK_OF(PKCS7_SIGNER_INFO)* all = signature->d.sign->signer_info;
    const HashAlgorithmSet allowed(kNID_sha1, kNID_sha256);
    EXPECT_TRUE(VerifyMultiSignatures(all, sha1, allowed, Certificates(signature)));

    HashSet hashes;
    HashAttributesForMultiSignature(SignerInfoAt(signature, 1)->auth_attr, hashes, HashAlgorithmSet(kNID_sha1));
    const OpenSSLHashValue right = hashes.Get(kNID_sha1)->Value();
    auto withAttribute = [&](AutoX509Attribute attribute) {
        AutoPKCS7 copy = DuplicatePKCS7(signature);
        PKCS7_SIGNER_INFO* signer = SignerInfoAt(copy, 0);
        KIV_CRYPTO(sk_push)(reinterpret_cast<OPENSSL_STACK*>(signer->auth_attr), attribute.Release());
        return copy;
    };

    // An attribute naming SHA-384, which is not allowed, is skipped, whatever its hash.
    AutoPKCS7 sha384 = withAttribute(MakeX509Attribute(NewPKCS7MultipleSignaturesAttribute(
        OpenSSLHashValue(ConstData("00000000000000000000", 20), kNID_sha1), kNID_sha384, NID_rsaEncryption)));
    EXPECT_TRUE(VerifyMultiSignatures(sha384->d.sign->signer_info, SignerInfoAt(sha384, 0), allowed, Certificates(sha384)));

    // The right digest written in capitals does not match.
    AutoPKCS7MultipleSignaturesAttribute upper = NewPKCS7MultipleSignaturesAttribute(right, kNID_sha256, NID_rsaEncryption);
    std::string hex = right.AsHexString();
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SetOctetString(upper->signedAttrsHash->hash, ConstData(hex.data(), hex.size()));
    EXPECT_FALSE(VerifyMultiSignature(all, sha1, upper, Certificates(signature)));
    AutoPKCS7 capitals = withAttribute(MakeX509Attribute(upper));
    EXPECT_THROW(VerifyMultiSignatures(capitals->d.sign->signer_info, SignerInfoAt(capitals, 0), allowed,
                                       Certificates(capitals)),
                 VerifyMultiSignaturesFailed);

    // A value of a type that holds no bytes fails as malformed.
    AutoPKCS7 boolean = withAttribute(NewBooleanX509Attribute(MultipleSignaturesNID(), true));
    EXPECT_THROW(VerifyMultiSignatures(boolean->d.sign->signer_info, SignerInfoAt(boolean, 0), allowed,
                                       Certificates(boolean)),
                 DeserializePKCS7MultipleSignaturesAttributeFailed);

    // A signer info of a single-digest signature has no such attribute and passes.
    HashSet one;
    StartReceiveAndEnd(one(HashAlgorithmSet(kNID_sha256)), ConstData(kContent.data(), kContent.size()));
    AutoPKCS7 single = OpenSSLUtility::Sign(owner.Get(), ownerKey, one, nullptr, U8(""), false);
    EXPECT_TRUE(VerifyMultiSignatures(single->d.sign->signer_info, SignerInfoAt(single, 0), allowed, Certificates(single)));
}

TEST_F(MultipleSignaturesTest, SiblingsMustShareTheSigner)
{
    AutoPKCS7 signature = SignBoth();
    AutoX509 operatorCertificate = DevCertificate("operator");
    AutoEVP_PKEY operatorKey = DevKey("operator");
    AutoPKCS7 other = OpenSSLUtility::Sign(operatorCertificate.Get(), operatorKey, digests, nullptr, U8(""), false);

    AutoX509Stack certificates = CreateX509Stack();
    PushX509(certificates, owner.Get());
    PushX509(certificates, operatorCertificate.Get());
    PKCS7_SIGNER_INFO* sha1 = SignerInfoAt(signature, 0);
    AutoPKCS7MultipleSignaturesAttribute wanted = NewPKCS7MultipleSignaturesAttribute(
        OpenSSLHashValue(ConstData("00000000000000000000", 20), kNID_sha1), kNID_sha256, NID_rsaEncryption);
    EXPECT_TRUE(MultiSignatureMatches(sha1, wanted, SignerInfoAt(signature, 1), certificates));
    EXPECT_FALSE(MultiSignatureMatches(sha1, wanted, SignerInfoAt(other, 1), certificates))
        << "same algorithms, another subject";
    EXPECT_FALSE(MultiSignatureMatches(sha1, wanted, SignerInfoAt(signature, 0), certificates))
        << "the signer itself has the other digest";
    AutoX509Stack ownerOnly = CreateX509Stack();
    PushX509(ownerOnly, operatorCertificate.Get());
    EXPECT_FALSE(MultiSignatureMatches(sha1, wanted, SignerInfoAt(signature, 1), ownerOnly))
        << "no certificate for the signer";
}

} // namespace
