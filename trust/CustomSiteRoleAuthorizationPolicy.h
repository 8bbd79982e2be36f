#pragma once
// The role rules of custom sites. Standing: the chain may publish the site's content (its owner is the
// owner of one of the site masthead's authorised signers). Both roles derive from being a site
// administrator (the owner itself, or an operator of administrator type); the owner role may be granted or
// revoked by administrators, the user role also by holders of the owner role.

#include "crypto/PKCS7SignatureSet.h"
#include "trust/RoleAuthorization.h"

class CustomSiteRoleAuthorizationPolicy : public RoleAuthorizationPolicy {
public:
    // Both are borrowed and must outlive the policy.
    CustomSiteRoleAuthorizationPolicy(const SignatureSet& mastheadSignatures, X509_STORE* trusted)
        : m_mastheadSignatures(mastheadSignatures), m_trusted(trusted)
    {
    }

    X509_STORE* TrustedCertificates() const override { return m_trusted; }
    bool IdentityHasStanding(STACK_OF(X509) * chain) const override;
    bool RoleDerivesFromIdentity(const KIVRole& role, STACK_OF(X509) * chain) const override;
    bool RoleGrantIsAuthorized(const RoleAuthorizationParameter& parameter) const override;
    bool RoleRevocationIsAuthorized(const RoleRevocationParameter& parameter) const override;
    bool RoleGrantOrRevocationIsAuthorized(const KIVRole& role, STACK_OF(X509) * chain,
                                           STACK_OF(X509) * extraCertificates) const;

    // A chain of 3 (the site owner), or of 4 whose operator is of administrator type.
    static bool IsSiteAdministrator(STACK_OF(X509) * chain);

private:
    const SignatureSet& m_mastheadSignatures;
    X509_STORE* m_trusted;
};
