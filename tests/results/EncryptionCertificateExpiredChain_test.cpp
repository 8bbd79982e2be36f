// A carrier list is authorised by a masthead signer's owner however stale the owner's chain is: the policy's
// store does not hold validity periods against root, registrar or owner. Chains are made in the test, so
// "expired" means ended an hour ago whatever the date.

#include "results/EncryptionCertificateRevocationPolicy.h"

#include "crypto/CRLSupportingCertificates.h"
#include "crypto/CryptoFunctions.h"

#include "ResultsTestSupport.h"
#include "crypto/X509TestPKI.h"

namespace {

const long kExpiredBefore = -2 * 86400;
const long kExpiredAfter = -3600;

struct StaleCase {
    const char* name;
    bool rootExpired;
    bool registrarExpired;
    bool ownerExpired;
};

void PrintTo(const StaleCase& stale, std::ostream* out) { *out << stale.name; }

class EncryptionCertificateExpiredChainTest : public resultstest::ResultsTest,
                                              public ::testing::WithParamInterface<StaleCase> {
protected:
    static void SetUpTestSuite() { resultstest::StartOpenSSL(); }

    static AutoX509 MakeCA(const char* name, long serial, bool expired, X509* issuer, EVP_PKEY* issuerKey,
                           EVP_PKEY* key)
    {
        TestCertificateSpec spec;
        spec.commonName = name;
        spec.serial = serial;
        spec.ca = true;
        spec.issuer = issuer;
        spec.issuerKey = issuerKey;
        if (expired) {
            spec.notBefore = kExpiredBefore;
            spec.notAfter = kExpiredAfter;
        }
        return MakeTestCertificate(spec, key);
    }
};

} // namespace

TEST_P(EncryptionCertificateExpiredChainTest, AnExpiredCertificateInTheIssuerChainStillAuthorisesTheList)
{
    const StaleCase& stale = GetParam();
    // Neighbours in the chain use different keys so that each link is checked against the right issuer.
    EVP_PKEY* rootKey = SharedTestKey();
    EVP_PKEY* registrarKey = SecondSharedTestKey();
    EVP_PKEY* ownerKey = SharedTestKey();
    AutoX509 root = MakeCA("Expiry Root", 1, stale.rootExpired, nullptr, nullptr, rootKey);
    AutoX509 registrar = MakeCA("Expiry Registrar", 2, stale.registrarExpired, root, rootKey, registrarKey);
    AutoX509 owner = MakeCA("Expiry Owner", 3, stale.ownerExpired, registrar, registrarKey, ownerKey);

    TestCertificateSpec encryption;
    encryption.commonName = "Expiry Encryption";
    encryption.serial = 4;
    encryption.issuer = owner;
    encryption.issuerKey = ownerKey;
    AutoX509 certificate = MakeTestCertificate(encryption, SecondSharedTestKey());

    // The owner's carrier, supported by the owner certificate alone: the registrar and root come from the
    // masthead signer's chain.
    AutoX509_CRL carrier = MakeTestCRL(owner, ownerKey, UTCDate(2024, 1, 1), {4});
    AutoX509Stack supporting = CreateX509Stack();
    PushX509(supporting, owner.Get());
    AddSupportingCertificatesExtension(carrier, supporting);
    Sort(carrier);
    Sign(carrier, ownerKey, KIV_CRYPTO(EVP_sha256)());

    AutoX509Stack signer = CreateX509Stack();
    for (X509* link : {owner.Get(), registrar.Get(), root.Get()})
        PushX509(signer, link);
    const EncryptionCertificateRevocationPolicy policy(std::vector<STACK_OF(X509)*>{signer.Get()});

    bool authorised = false;
    ASSERT_NO_THROW(authorised = policy.IndirectRevocationIsAuthorized(certificate, carrier)) << stale.name;
    EXPECT_TRUE(authorised) << stale.name;

    // The same stale chain still does not lift a carrier of another owner.
    AutoX509 stranger = MakeCA("Expiry Owner", 5, stale.ownerExpired, nullptr, nullptr, SecondSharedTestKey());
    AutoX509_CRL foreign = MakeTestCRL(stranger, SecondSharedTestKey(), UTCDate(2024, 1, 1), {4});
    AutoX509Stack strangerSupport = CreateX509Stack();
    PushX509(strangerSupport, stranger.Get());
    AddSupportingCertificatesExtension(foreign, strangerSupport);
    Sort(foreign);
    Sign(foreign, SecondSharedTestKey(), KIV_CRYPTO(EVP_sha256)());
    EXPECT_ANY_THROW(policy.IndirectRevocationIsAuthorized(certificate, foreign))
        << stale.name << ": a self-issued owner of the same name has no chain to the signer's root";
}

INSTANTIATE_TEST_SUITE_P(StaleChains, EncryptionCertificateExpiredChainTest,
                         ::testing::Values(StaleCase{"none expired", false, false, false},
                                           StaleCase{"root expired", true, false, false},
                                           StaleCase{"registrar expired", false, true, false},
                                           StaleCase{"owner expired", false, false, true},
                                           StaleCase{"all expired", true, true, true}),
                         [](const ::testing::TestParamInfo<StaleCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 if (*c != ' ')
                                     name.push_back(*c);
                             return name;
                         });
