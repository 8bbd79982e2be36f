#pragma once
// Who may sign the content of a custom site: holders of the site's owner role (or also of its user role)
// under the rules of trust/CustomSiteRoleAuthorizationPolicy.h. The chains of the site masthead's authorised
// signers are trusted, with validity-period errors let through; a signature bound to another site by its
// intended-site attribute is refused.
//
// One policy object verifies on one thread at a time (BuildCertificateChain remembers the signer's
// certificates for CheckAuthorization).

#include "core/DebuggableException.h"
#include "crypto/PKCS7SignaturePolicy.h"
#include "crypto/PKCS7SignatureSet.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class CustomSiteCertificateChainIsUnauthorized : public DebuggableException {};

class CustomSiteSignaturePolicy : public PKCS7SignaturePolicy {
public:
    enum CustomSiteSignerType : int {
        SiteOwnerSigner = 0,
        SiteOwnerOrUserSigner = 1,
    };

    // The masthead signatures are borrowed and must outlive the policy.
    CustomSiteSignaturePolicy(const SignatureSet& mastheadSignatures, const UStringRef<UTF8>& siteName,
                              CustomSiteSignerType signerType);

    AutoX509Stack BuildCertificateChain(X509_STORE* trusted, const X509Signer& signer) const override;
    void CheckIntent(PKCS7_SIGNER_INFO* signerInfo) const override;
    // CustomSiteCertificateChainIsUnauthorized unless the signer holds a role its type admits.
    void CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const override;

private:
    const SignatureSet& m_mastheadSignatures;
    CopiedUString<UTF8> m_siteName;
    CustomSiteSignerType m_signerType;
    mutable STACK_OF(X509) * m_signerUntrusted = nullptr;
};

// Trusts the root, registrar and owner of every authorised signer of the masthead signatures and lets
// validity-period errors pass (shared with the file-list policy).
void TrustMastheadSigners(PKCS7SignaturePolicy& policy, const PKCS7SignatureSet& mastheadSignatures);
