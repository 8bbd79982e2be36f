// The action-authorization signed attribute and the client-certificate version extension.

#include "trust/ActionAuthorization.h"
#include "trust/ClientCertificateVersion.h"

#include "core/StartReceiveAndEnd.h"
#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/PKCS7SignerInfo.h"
#include "crypto/PrivateObjectIdentifiers.h"
#include "crypto/X509Extensions.h"
#include "crypto/X509Store.h"
#include "crypto/X509VerifyError.h"

#include "SMIMETestSupport.h"

#include <gtest/gtest.h>

using namespace SMIMETest;

namespace {

class SignedAttributesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StartOpenSSL();
        InstallClientCertificateVersionReader();
    }

    // A signer info whose signed attributes are the standard ones plus the given one.
    AutoPKCS7SignerInfo SignerInfo(AutoX509Attribute extra)
    {
        HashSet digests;
        StartReceiveAndEnd(digests(HashAlgorithmSet(kNID_sha256)), ConstData("content"));
        AutoX509AttributeStack attributes =
            MakeSignatureAttributeStack(digests.Get(kNID_sha256)->Value(), NID_pkcs7_data, NewASN1UTCTimeNow());
        // The extra attribute has to go in before SignAttributeStack, which signs the stack as it
        // then stands. A null attribute leaves just the standard ones.
        if (extra)
            AddAttribute(attributes, std::move(extra));
        AutoX509 owner = DevCertificate("owner");
        AutoEVP_PKEY key = DevKey("owner");
        return SignAttributeStack(std::move(attributes), owner, key, GetEVP_MD(kNID_sha256));
    }

    // "pass" or "denied".
    static std::string Check(PKCS7_SIGNER_INFO* signerInfo, bool required)
    {
        // Only ActionAuthorizationDenied becomes "denied". Any other exception escapes and fails
        // the test, so a different error cannot pass for a refusal.
        try {
            CheckKIVActionAuthorization(signerInfo, required);
            return "pass";
        } catch (const ActionAuthorizationDenied&) {
            return "denied";
        }
    }
};

TEST_F(SignedAttributesTest, ActionAuthorization)
{
    AutoPKCS7SignerInfo none = SignerInfo(AutoX509Attribute());
    AutoPKCS7SignerInfo yes = SignerInfo(MakeKIVActionAuthorizationAttribute(true));
    AutoPKCS7SignerInfo no = SignerInfo(MakeKIVActionAuthorizationAttribute(false));
    AutoASN1Integer one = NewASN1Integer(1);
    AutoPKCS7SignerInfo integer = SignerInfo(NewX509Attribute(KIVActionAuthorizationNID(), V_ASN1_INTEGER, one.Release()));

    // The required flag matters only when no usable attribute is present: a missing one passes
    // with false and is denied with true. An attribute that says true passes both ways, and one
    // that says false is denied both ways.
    EXPECT_EQ(Check(none, false), "pass");
    EXPECT_EQ(Check(none, true), "denied");
    EXPECT_EQ(Check(yes, false), "pass");
    EXPECT_EQ(Check(yes, true), "pass");
    EXPECT_EQ(Check(no, false), "denied");
    EXPECT_EQ(Check(no, true), "denied");
    EXPECT_EQ(Check(integer, false), "pass") << "not a BOOLEAN: as if missing";
    EXPECT_EQ(Check(integer, true), "denied");

    // Read back from the DER of the signer info.
    std::vector<unsigned char> der(PKCS7SignerInfoWrittenSizeBound(yes));
    Buffer out(der.data(), der.data() + der.size());
    WritePKCS7SignerInfo(out, yes);
    // The buffer is sized by a bound computed before writing, and the view spans all of it; DER
    // carries its own lengths, so the reader can tell where the signer info ends.
    ConstBuffer in(der.data(), der.data() + der.size());
    AutoPKCS7SignerInfo parsed = ReadPKCS7SignerInfo(in);
    EXPECT_TRUE(GetKIVActionAuthorization(parsed, false));
    // A missing attribute reads as false here, although Check(none, false) passes. The returned
    // value alone therefore does not tell a missing attribute from one that says false.
    EXPECT_FALSE(GetKIVActionAuthorization(none, false));
    EXPECT_THROW(GetKIVActionAuthorization(nullptr, true), GetKIVActionAuthorizationFailed);
}

TEST_F(SignedAttributesTest, ClientCertificateVersion)
{
    SiteHierarchy site;
    site.Make();
    // Issues a client certificate under the site's owner. The times are offsets from the present:
    // with notBefore at -7200, a notAfter of -3600 gives a period that has already ended and 86400
    // one still running. A version of 0 means that no extension is added.
    auto client = [&](long notAfter, int version) {
        std::vector<AutoX509Extension> extensions;
        if (version != 0) {
            AutoASN1Integer value = NewASN1Integer(version);
            extensions.push_back(MakeX509Extension(ClientCertificateVersion::KIVClientCertificateVersionExtension(),
                                                   false, value.Get()));
        }
        CertificateSpec spec;
        spec.subject = {{NID_commonName, "client.example.test"}};
        spec.issuer = site.owner;
        spec.issuerKey = site.ownerKey;
        spec.notBefore = -7200;
        spec.notAfter = notAfter;
        // The specification receives plain pointers, so the extensions vector must stay alive
        // until MakeCertificate has returned.
        for (const AutoX509Extension& extension : extensions)
            spec.extensions.push_back(extension.Get());
        return MakeCertificate(spec, site.operatorKey);
    };
    AutoX509 plain = client(86400, 0);
    EXPECT_EQ(GetKIVClientCertificateVersion(plain), 0u);
    // Changes the certificate object in place, so the same plain reads 0 before and 1 after. No
    // key is passed to sign it again, and plain is not used for the chains below.
    AddKIVClientCertificateVersionExtension(plain);
    EXPECT_EQ(GetKIVClientCertificateVersion(plain), 1u);
    // A negative number reads as 0, the same as no extension, and not as a large unsigned number.
    EXPECT_EQ(GetKIVClientCertificateVersion(client(86400, -5)), 0u);
    EXPECT_EQ(GetKIVClientCertificateVersion(nullptr), 0u);

    // Expired: let through by the time-ignoring verification only without a version.
    AutoX509_STORE store = NewX509_STORE();
    KIV_CRYPTO(X509_STORE_set_verify_cb)(store, &IgnoreTimeErrorsWhenVerifying);
    AddToX509_STORE(store, site.root);
    AutoX509Stack untrusted = CreateX509Stack();
    PushX509(untrusted, site.owner.Get());
    PushX509(untrusted, site.registrar.Get());
    // The four certificates are the client, owner, registrar and root. The two in the middle come
    // from untrusted and the root from the store, so the expired client certificate is the only
    // thing the callback has to let through.
    EXPECT_EQ(X509Count(BuildVerifiedChain(store, client(-3600, 0), untrusted, X509_PURPOSE_ANY)), 4);
    // 10 is OpenSSL's code for an expired certificate. The version extension is the only
    // difference from the call before, so it alone turns the tolerated expiry into an error.
    EXPECT_THROW(BuildVerifiedChain(store, client(-3600, 1), untrusted, X509_PURPOSE_ANY), X509VerifyError<10>);
    // With a period still running the same version is accepted, which shows that the extension by
    // itself does not fail verification.
    EXPECT_EQ(X509Count(BuildVerifiedChain(store, client(86400, 1), untrusted, X509_PURPOSE_ANY)), 4);
}

} // namespace
