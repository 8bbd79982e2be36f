// Custom-site content: who may sign it by identity or by role certificates, and how role certificates are
// granted and withdrawn.

#include "trust/CustomSiteSignaturePolicy.h"
#include "trust/KIVRole.h"
#include "trust/RoleAuthorization.h"
#include "trust/RoleRevocationHooks.h"

#include "crypto/ASN1Values.h"
#include "crypto/CRLSupportingCertificates.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/NoAuthorizedSignature.h"
#include "crypto/PrivateObjectIdentifiers.h"
#include "crypto/X509CRL.h"

#include "SMIMETestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace SMIMETest;

namespace {

const std::string kContent = "custom content\r\n";
const UStringRef<UTF8> kSite = U8("customsite");

// The revocation store as the tests want it for one case.
X509* g_revokedRoleCertificate = nullptr;
// Null stands for no list at all, in which case IndirectlyRevoked reports nothing as revoked.
X509_CRL* g_indirectList = nullptr;

// Compares pointers and not certificate contents, so the withdrawal case relies on the policy
// handing this hook the very object the test holds. The grantor argument plays no part in the
// answer.
bool RevokedByItsGrantor(X509* certificate, X509*)
{
    return certificate == g_revokedRoleCertificate;
}

// Leaves the decision to the authorizer passed in: the hook offers the one list of the case, and
// the list counts as a revocation exactly when the authorizer accepts it for this certificate.
bool IndirectlyRevoked(X509* certificate, const IndirectRevocationAuthorizer& authorizer)
{
    return g_indirectList != nullptr && authorizer(certificate, g_indirectList);
}

// Each case starts from a fresh hierarchy and a masthead signed by the site owner. Alice and bob
// are plain operators that share operatorKey and differ only in name and serial, so differing
// verdicts come from names and roles and not from keys.
class RoleAuthorizationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSL(); }

    void SetUp() override
    {
        // The hierarchy has to exist first: the masthead is signed with the owner's key, and both
        // operators are issued by the owner.
        site.Make();
        AddVerifiedSignature(masthead, "masthead", site.owner, site.ownerKey, {site.registrar, site.root});
        masthead.AuthorizeSigners(TrustRootPolicy(site.root));
        // Without an authorised masthead signer the refusals expected below would prove nothing,
        // so a failure here stops the case before its body runs.
        ASSERT_EQ(masthead.AuthorizedSignerCount(), 1u);
        alice = Operator("alice", 5001);
        bob = Operator("bob", 5002);
    }

    void TearDown() override
    {
        // The hooks and both globals outlive a single case, while the certificates and lists they
        // point to are locals of the test body and are already destroyed by now. Clearing them
        // keeps the next case from reading dangling pointers.
        SetRoleRevocationHooks({});
        g_revokedRoleCertificate = nullptr;
        g_indirectList = nullptr;
    }

    AutoX509 Operator(const std::string& name, long serial) const { return site.MakeOperator(name, "Operator", serial); }

    // A role certificate for the subject of the holder, issued by the grantor.
    AutoX509 RoleCertificate(const std::string& commonName, X509* grantor, EVP_PKEY* grantorKey,
                             std::vector<KIVRole> roles, long serial, bool critical = false) const
    {
        CertificateSpec spec;
        // Has to repeat the entries MakeOperator writes for type "Operator", in the same order,
        // because a role certificate is matched to its holder by subject name.
        spec.subject = {{NID_organizationName, "KIV Development"}, {NID_commonName, commonName}, {NID_name, "Type:Operator"}};
        spec.issuer = grantor;
        spec.issuerKey = grantorKey;
        spec.serial = serial;
        // Owns the extensions while spec.extensions holds bare pointers to them, so it must live
        // until MakeCertificate has added them.
        std::vector<AutoX509Extension> extensions;
        for (const KIVRole& role : roles) {
            // MakeRoleExtension yields a non-critical extension, so the critical variant is
            // assembled by hand with the same identifier and the same OCTET STRING of context
            // bytes.
            if (critical) {
                const UStringRef<UTF8> context = role.Context();
                AutoASN1OctetString value = NewASN1OctetString(ConstData(context.begin(), context.SizeInBytes()));
                extensions.push_back(MakeX509Extension(role.Identifier(), true, value.Get()));
            } else {
                extensions.push_back(MakeRoleExtension(role));
            }
        }
        for (const AutoX509Extension& extension : extensions)
            spec.extensions.push_back(extension.Get());
        return MakeCertificate(spec, site.operatorKey);
    }

    // "authorised", or what the signature set reports, for content signed by the signer carrying the
    // certificates.
    std::string Judge(X509* signer, EVP_PKEY* key, const std::vector<X509*>& carried,
                      CustomSiteSignaturePolicy::CustomSiteSignerType type = CustomSiteSignaturePolicy::SiteOwnerOrUserSigner)
    {
        // A new set for each verdict keeps the signers and errors of one call out of the next. The
        // masthead is shared, as the policy takes the site's administrators from it.
        SignatureSet set;
        AddVerifiedSignature(set, kContent, signer, key, carried);
        CustomSiteSignaturePolicy policy(masthead, kSite, type);
        set.AuthorizeSigners(policy);
        try {
            set.ThrowAuthorizationError();
            return "authorised";
        } catch (const NoAuthorizedSignature& e) {
            return Text(ConstData(e.uwhat().begin(), e.uwhat().SizeInBytes()));
        }
    }

    std::string JudgeAlice(const std::vector<X509*>& carried,
                           CustomSiteSignaturePolicy::CustomSiteSignerType type = CustomSiteSignaturePolicy::SiteOwnerOrUserSigner)
    {
        return Judge(alice, site.operatorKey, carried, type);
    }

    SiteHierarchy site;
    SignatureSet masthead;
    AutoX509 alice, bob;
};

// The refusals in these cases give this one text, which does not tell why. That is why a refusal
// is usually paired with an authorised case that differs in a single point.
const char* const kRefused = "NoAuthorizedSignature (CustomSiteCertificateChainIsUnauthorized)";

TEST_F(RoleAuthorizationTest, AdministratorsHoldBothRolesByIdentity)
{
    // No further certificates are carried here, so whatever the policy needs beyond the signer's
    // own certificate must come from the masthead. The operator qualifies through its
    // "Type:Administrator" entry, which alice lacks.
    EXPECT_EQ(Judge(site.owner, site.ownerKey, {}, CustomSiteSignaturePolicy::SiteOwnerSigner), "authorised");
    EXPECT_EQ(Judge(site.operatorCertificate, site.operatorKey, {}, CustomSiteSignaturePolicy::SiteOwnerSigner),
              "authorised");
    EXPECT_EQ(JudgeAlice({}), kRefused) << "an operator who is no administrator needs a role certificate";
    EXPECT_EQ(JudgeAlice({site.owner}), kRefused);
}

TEST_F(RoleAuthorizationTest, RoleCertificatesGrantTheirRoleForTheirSite)
{
    // One user-role certificate gives three verdicts: too weak where an owner is demanded, enough
    // where owner or user will do, and useless once the grantor's certificate is left out.
    AutoX509 user = RoleCertificate("alice", site.owner, site.ownerKey, {CustomSiteUserRole(kSite)}, 6001);
    EXPECT_EQ(JudgeAlice({user, site.owner}, CustomSiteSignaturePolicy::SiteOwnerSigner), kRefused);
    EXPECT_EQ(JudgeAlice({user, site.owner}), "authorised");
    EXPECT_EQ(JudgeAlice({user}), kRefused) << "the grantor's certificate is not supplied";

    AutoX509 owner = RoleCertificate("alice", site.owner, site.ownerKey, {CustomSiteOwnerRole(kSite)}, 6002);
    EXPECT_EQ(JudgeAlice({owner, site.owner}, CustomSiteSignaturePolicy::SiteOwnerSigner), "authorised");

    // The role for the other site comes first, so a lookup that stopped at the first extension of
    // this type would wrongly refuse alice.
    AutoX509 both = RoleCertificate("alice", site.owner, site.ownerKey,
                                    {CustomSiteUserRole(U8("othersite")), CustomSiteUserRole(kSite)}, 6003);
    EXPECT_EQ(JudgeAlice({both, site.owner}), "authorised");
    AutoX509 other = RoleCertificate("alice", site.owner, site.ownerKey, {CustomSiteUserRole(U8("othersite"))}, 6004);
    EXPECT_EQ(JudgeAlice({other, site.owner}), kRefused);

    AutoX509 critical = RoleCertificate("alice", site.owner, site.ownerKey, {CustomSiteUserRole(kSite)}, 6005, true);
    EXPECT_EQ(JudgeAlice({critical, site.owner}), kRefused) << "a critical role extension is not handled";

    // Subjects compare by the library's rules: letter case of a printable string does not matter.
    AutoX509 capitals = RoleCertificate("ALICE", site.owner, site.ownerKey, {CustomSiteUserRole(kSite)}, 6006);
    EXPECT_EQ(JudgeAlice({capitals, site.owner}), "authorised");
    AutoX509 someoneElse = RoleCertificate("carol", site.owner, site.ownerKey, {CustomSiteUserRole(kSite)}, 6007);
    EXPECT_EQ(JudgeAlice({someoneElse, site.owner}), kRefused);
}

TEST_F(RoleAuthorizationTest, WhoMayGrantARole)
{
    // An administrator operator, whose key usage does not include certificate signing.
    AutoX509 byAdministrator = RoleCertificate("alice", site.operatorCertificate, site.operatorKey,
                                               {CustomSiteUserRole(kSite)}, 6101);
    EXPECT_EQ(JudgeAlice({byAdministrator, site.operatorCertificate}), "authorised");

    // A non-administrator may grant the user role only while holding the owner role.
    AutoX509 byBob = RoleCertificate("alice", bob, site.operatorKey, {CustomSiteUserRole(kSite)}, 6102);
    EXPECT_EQ(JudgeAlice({byBob, bob}), kRefused);
    // Completes a chain of grants: the owner, an administrator, gives bob the owner role, and bob
    // in turn gives alice the user role. The certificate byBob is the one refused just before;
    // only the proof of bob's right is new.
    AutoX509 bobsOwnerRole = RoleCertificate("bob", site.owner, site.ownerKey, {CustomSiteOwnerRole(kSite)}, 6103);
    EXPECT_EQ(JudgeAlice({byBob, bob, bobsOwnerRole, site.owner}), "authorised");

    // ... and never the owner role.
    AutoX509 ownerByBob = RoleCertificate("alice", bob, site.operatorKey, {CustomSiteOwnerRole(kSite)}, 6104);
    EXPECT_EQ(JudgeAlice({ownerByBob, bob, bobsOwnerRole, site.owner}, CustomSiteSignaturePolicy::SiteOwnerSigner),
              kRefused);
}

TEST_F(RoleAuthorizationTest, WithdrawnRoles)
{
    AutoX509 user = RoleCertificate("alice", site.owner, site.ownerKey, {CustomSiteUserRole(kSite)}, 6201);
    SetRoleRevocationHooks({&RevokedByItsGrantor, &IndirectlyRevoked});
    g_revokedRoleCertificate = user;
    EXPECT_EQ(JudgeAlice({user, site.owner}), kRefused) << "revoked by its grantor";
    // Cleared so that the verdicts below depend on the indirect list alone.
    g_revokedRoleCertificate = nullptr;

    // A list that revokes the role certificate indirectly counts when its signer may revoke the role.
    auto list = [&](X509* signer, EVP_PKEY* key) {
        AutoX509_CRL crl = CreateX509_CRL();
        // Version 1 encodes a v2 list, the form that may carry extensions.
        KIV_CRYPTO(X509_CRL_set_version)(crl, 1);
        SetIssuerName(crl, KIV_CRYPTO(X509_get_subject_name)(signer));
        AutoASN1UTCTime now = NewASN1UTCTimeNow();
        SetLastUpdate(crl, now);
        AutoX509Stack supporting = CreateX509Stack();
        PushX509(supporting, signer);
        // Supplies the signer's certificate inside the list, and must precede Sign so that the
        // signature covers it.
        AddSupportingCertificatesExtension(crl, supporting);
        Sign(crl, key, GetEVP_MD(kNID_sha256));
        return crl;
    };
    AutoX509_CRL byOwner = list(site.owner, site.ownerKey);
    g_indirectList = byOwner;
    EXPECT_EQ(JudgeAlice({user, site.owner}), kRefused);
    AutoX509_CRL byBob = list(bob, site.operatorKey);
    g_indirectList = byBob;
    EXPECT_EQ(JudgeAlice({user, site.owner}), "authorised") << "bob may not revoke the role";
}

TEST_F(RoleAuthorizationTest, RolesAndTheirExtension)
{
    EXPECT_EQ(CustomSiteUserRole(kSite), CustomSiteUserRole(U8("customsite")));
    EXPECT_NE(CustomSiteUserRole(kSite), CustomSiteOwnerRole(kSite));
    // Site names compare exactly, unlike the subject names above, where letter case is ignored.
    EXPECT_NE(CustomSiteUserRole(kSite), CustomSiteUserRole(U8("CustomSite")));
    EXPECT_EQ(CustomSiteOwnerRole(kSite).Identifier(), KIVRoleCustomSiteOwnerNID());

    AutoX509 certificate = Operator("dave", 7001);
    EXPECT_FALSE(GrantsRole(certificate, CustomSiteUserRole(kSite)));
    // Added after the certificate was signed, so its signature does not cover them: GrantsRole
    // answers from the extensions alone.
    AddRoleExtension(certificate, CustomSiteUserRole(U8("first")));
    AddRoleExtension(certificate, CustomSiteUserRole(kSite));
    EXPECT_TRUE(GrantsRole(certificate, CustomSiteUserRole(kSite)));
    EXPECT_TRUE(GrantsRole(certificate, CustomSiteUserRole(U8("first"))));
    EXPECT_FALSE(GrantsRole(certificate, CustomSiteOwnerRole(kSite)));
    EXPECT_FALSE(GrantsRole(nullptr, CustomSiteUserRole(kSite)));

    // The value is an OCTET STRING of the site name's bytes.
    AutoX509Extension extension = MakeRoleExtension(CustomSiteOwnerRole(kSite));
    // 0x04 is the OCTET STRING tag and 0x0a the length, 10 bytes for "customsite". The literal is
    // split because the "c" would otherwise be read as another digit of the hex escape.
    EXPECT_EQ(Text(AsConstData(KIV_CRYPTO(X509_EXTENSION_get_data)(extension))), std::string("\x04\x0a") + "customsite");
    EXPECT_EQ(KIV_CRYPTO(X509_EXTENSION_get_critical)(extension), 0);
}

} // namespace
