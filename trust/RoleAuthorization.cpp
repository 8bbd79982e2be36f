/*
 * Decides whether a signer may act in a role. IsRoleAuthorized first asks the policy whether the
 * role follows from the signer's identity, then tries the untrusted certificates one by one as
 * role certificates. Such a certificate needs a grantor that signed it, a verified chain for that
 * grantor, and no revocation, before the policy has the last word. Revocation is asked through
 * hooks, and RolePolicyForwarder lets the policy judge who may revoke indirectly.
 */
#include "trust/RoleAuthorization.h"

#include "crypto/CRLSupportingCertificates.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/Keys.h"
#include "crypto/SignatureTrustHooks.h"
#include "crypto/X509CRL.h"
#include "crypto/X509Store.h"
#include "trust/RoleRevocationHooks.h"

namespace {

// The library found a critical extension it does not handle.
constexpr uint32_t kUnhandledCriticalExtension = 0x200;

} // namespace

bool IsRoleAuthorized(const KIVRole& role, const RoleAuthorizationPolicy& policy, STACK_OF(X509) * chain,
                      STACK_OF(X509) * untrusted)
{
    // Outside the try blocks, so an exception from this check reaches the caller instead of
    // counting as a refusal.
    if (!policy.IdentityHasStanding(chain))
        return false;
    // A policy that throws here counts as not deriving the role, and the certificates still get
    // their turn.
    try {
        if (policy.RoleDerivesFromIdentity(role, chain))
            return true;
    } catch (...) {
    }
    for (int i = 0; i < X509Count(untrusted); ++i) {
        try {
            if (IsRoleAuthorizedByCertificate(role, policy, chain, untrusted, X509At(untrusted, i)))
                return true;
        } catch (...) {
            // This certificate does not authorise; the next one may.
        }
    }
    return false;
}

bool IsRoleAuthorizedByCertificate(const KIVRole& role, const RoleAuthorizationPolicy& policy, STACK_OF(X509) * chain,
                                   STACK_OF(X509) * untrusted, X509* candidate)
{
    X509* signer = X509At(chain, 0);
    // The role certificate must bear the subject name of the signer, the first certificate of the
    // chain.
    if (signer == nullptr || candidate == nullptr ||
        KIV_CRYPTO(X509_NAME_cmp)(KIV_CRYPTO(X509_get_subject_name)(signer),
                                  KIV_CRYPTO(X509_get_subject_name)(candidate)) != 0)
        return false;
    if (!GrantsRole(candidate, role))
        return false;
    CacheExtensions(candidate);
    if (KIV_CRYPTO(X509_get_extension_flags)(candidate) & kUnhandledCriticalExtension)
        return false;
    AutoX509Stack grantorChain = BuildAuthorizationGrantorChain(candidate, untrusted, policy.TrustedCertificates());
    // An empty chain means that no grantor was found or that the grantor revoked the role
    // certificate.
    if (X509Count(grantorChain) == 0 || !policy.IdentityHasStanding(grantorChain))
        return false;
    if (IsRoleGrantingCertificateIndirectlyRevoked(role, policy, chain, candidate, untrusted))
        return false;
    return policy.RoleGrantIsAuthorized({role, chain, candidate, grantorChain, untrusted});
}

bool IsAuthorizationGrantor(X509* roleCertificate, X509* candidate)
{
    if (roleCertificate == nullptr || candidate == nullptr)
        return false;
    // OpenSSL tests the key usage after names and key identifiers, so the second code means that
    // only the right to sign certificates is missing. That is accepted, which lets an end
    // certificate grant roles; the signature is still verified below.
    const int issued = KIV_CRYPTO(X509_check_issued)(candidate, roleCertificate);
    if (issued != X509_V_OK && issued != X509_V_ERR_KEYUSAGE_NO_CERTSIGN)
        return false;
    AutoEVP_PKEY key = GetPublicKey(candidate);
    return IsSignedBy(roleCertificate, key);
}

// The first match wins. The result is borrowed from the untrusted stack, and a candidate whose
// check throws is passed over.
X509* FindAuthorizationGrantor(X509* roleCertificate, STACK_OF(X509) * untrusted)
{
    for (int i = 0; i < X509Count(untrusted); ++i) {
        X509* candidate = X509At(untrusted, i);
        try {
            if (IsAuthorizationGrantor(roleCertificate, candidate))
                return candidate;
        } catch (...) {
        }
    }
    return nullptr;
}

AutoX509Stack BuildAuthorizationGrantorChain(X509* roleCertificate, STACK_OF(X509) * untrusted, X509_STORE* store)
{
    X509* grantor = FindAuthorizationGrantor(roleCertificate, untrusted);
    // Asked separately because the chain built below starts at the grantor and does not contain
    // the role certificate.
    if (grantor == nullptr || CurrentRoleRevocationHooks().isRevokedBy(roleCertificate, grantor))
        return AutoX509Stack();
    AutoX509Stack chain = BuildVerifiedChain(store, grantor, untrusted, X509_PURPOSE_ANY);
    // Reports a revoked chain by throwing, which IsRoleAuthorized treats as a refusal of this
    // candidate only.
    CurrentSignatureTrustHooks().checkRevocation(chain);
    return chain;
}

bool IsRoleGrantingCertificateIndirectlyRevoked(const KIVRole& role, const RoleAuthorizationPolicy& policy,
                                                STACK_OF(X509) * chain, X509* roleCertificate,
                                                STACK_OF(X509) * untrusted)
{
    // The lambda refers to this local object, so it is valid only during the call below.
    const RolePolicyForwarder forwarder(policy, role, chain, untrusted);
    return CurrentRoleRevocationHooks().isIndirectlyRevoked(
        roleCertificate,
        [&forwarder](X509* revoked, X509_CRL* list) { return forwarder.IndirectRevocationIsAuthorized(revoked, list); });
}

bool RolePolicyForwarder::IndirectRevocationIsAuthorized(X509* revoked, X509_CRL* list) const
{
    // The list's signer has to be found among the certificates the list itself brings along;
    // without any, or without a match, the answer is false.
    AutoX509Stack supporting = GetSupportingCertificates(list);
    if (X509Count(supporting) == 0)
        return false;
    X509* signer = FindIssuingCertificate(list, supporting);
    if (signer == nullptr)
        return false;
    AutoX509Stack signerChain = BuildVerifiedChain(m_policy.TrustedCertificates(), signer, supporting, X509_PURPOSE_ANY);
    CurrentSignatureTrustHooks().checkRevocation(signerChain);
    // The revoking identity needs standing of its own before the policy is asked about this
    // particular revocation.
    if (!m_policy.IdentityHasStanding(signerChain))
        return false;
    return m_policy.RoleRevocationIsAuthorized({m_role, m_chain, m_untrusted, revoked, list, signerChain, supporting});
}
