#pragma once
// Whether a signer holds a role: by its identity alone, or by a role certificate among the certificates
// supplied with the signature that has the signer's own subject, grants the role, and was issued by a
// grantor whom the policy lets grant it (and not revoked, directly by its grantor or indirectly by a list
// whose signer the policy lets revoke it). RoleAuthorizationPolicy supplies the rules; the custom-site
// policy is trust/CustomSiteRoleAuthorizationPolicy.h. Chains are verified chains, leaf first.

#include "crypto/X509Stack.h"
#include "trust/KIVRole.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

struct RoleAuthorizationParameter {
    const KIVRole& role;
    STACK_OF(X509) * signerChain;
    X509* roleCertificate;
    STACK_OF(X509) * grantorChain;
    STACK_OF(X509) * untrusted;
};

struct RoleRevocationParameter {
    const KIVRole& role;
    STACK_OF(X509) * signerChain;
    STACK_OF(X509) * untrusted;
    X509* revoked;
    X509_CRL* list;
    STACK_OF(X509) * listSignerChain;
    STACK_OF(X509) * supporting; // the certificates carried in the list
};

// Policies live on the stack of their user and are never deleted through this base.
class RoleAuthorizationPolicy {
public:
    // Where grantor chains and list-signer chains are verified.
    virtual X509_STORE* TrustedCertificates() const = 0;
    // The chain's holder may take part at all (as signer, grantor or revoker).
    virtual bool IdentityHasStanding(STACK_OF(X509) * chain) const = 0;
    virtual bool RoleDerivesFromIdentity(const KIVRole& role, STACK_OF(X509) * chain) const = 0;
    virtual bool RoleGrantIsAuthorized(const RoleAuthorizationParameter& parameter) const = 0;
    virtual bool RoleRevocationIsAuthorized(const RoleRevocationParameter& parameter) const = 0;

protected:
    ~RoleAuthorizationPolicy() = default;
};

// Failures while one role certificate is examined, and of RoleDerivesFromIdentity, count as "no"; a
// failure of the signer's own IdentityHasStanding passes to the caller.
bool IsRoleAuthorized(const KIVRole& role, const RoleAuthorizationPolicy& policy, STACK_OF(X509) * chain,
                      STACK_OF(X509) * untrusted);
bool IsRoleAuthorizedByCertificate(const KIVRole& role, const RoleAuthorizationPolicy& policy, STACK_OF(X509) * chain,
                                   STACK_OF(X509) * untrusted, X509* candidate);
// The candidate issued the role certificate (a certificate-signing key usage is not needed) and its key
// verifies the role certificate's signature.
bool IsAuthorizationGrantor(X509* roleCertificate, X509* candidate);
// The first such untrusted certificate (borrowed), or null.
X509* FindAuthorizationGrantor(X509* roleCertificate, STACK_OF(X509) * untrusted);
// The grantor's verified chain (any purpose), checked for revocation; empty when there is no grantor or it
// revoked the role certificate. A chain that does not verify or is revoked throws.
AutoX509Stack BuildAuthorizationGrantorChain(X509* roleCertificate, STACK_OF(X509) * untrusted, X509_STORE* store);
bool IsRoleGrantingCertificateIndirectlyRevoked(const KIVRole& role, const RoleAuthorizationPolicy& policy,
                                                STACK_OF(X509) * chain, X509* roleCertificate,
                                                STACK_OF(X509) * untrusted);

// Lets the revocation store ask the role policy about one list that revokes a role certificate indirectly.
class RolePolicyForwarder {
public:
    RolePolicyForwarder(const RoleAuthorizationPolicy& policy, const KIVRole& role, STACK_OF(X509) * chain,
                        STACK_OF(X509) * untrusted)
        : m_policy(policy), m_role(role), m_chain(chain), m_untrusted(untrusted)
    {
    }
    // The list's signer, found among its supporting certificates and verified, may revoke the role.
    bool IndirectRevocationIsAuthorized(X509* revoked, X509_CRL* list) const;

private:
    const RoleAuthorizationPolicy& m_policy;
    const KIVRole& m_role;
    STACK_OF(X509) * m_chain;
    STACK_OF(X509) * m_untrusted;
};
