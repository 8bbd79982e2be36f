#include "trust/CustomSiteSignaturePolicy.h"

#include "crypto/IntendedSite.h"
#include "crypto/X509Store.h"
#include "text/CopiedStdException.h"
#include "trust/CustomSiteRoleAuthorizationPolicy.h"
#include "trust/SiteCertificates.h"

void TrustMastheadSigners(PKCS7SignaturePolicy& policy, const PKCS7SignatureSet& mastheadSignatures)
{
    for (uint32_t i = 0; i < mastheadSignatures.AuthorizedSignerCount(); ++i) {
        STACK_OF(X509)* chain = mastheadSignatures.AuthorizedSigner(i);
        for (X509* certificate : {RootCertificate(chain), RegistrarCertificate(chain), OwnerCertificate(chain)})
            if (certificate != nullptr)
                policy.AddTrustedCertificate(certificate);
    }
    policy.IgnoreTimeErrors();
}

CustomSiteSignaturePolicy::CustomSiteSignaturePolicy(const SignatureSet& mastheadSignatures,
                                                     const UStringRef<UTF8>& siteName, CustomSiteSignerType signerType)
    : m_mastheadSignatures(mastheadSignatures), m_siteName(siteName), m_signerType(signerType)
{
    TrustMastheadSigners(*this, mastheadSignatures);
}

AutoX509Stack CustomSiteSignaturePolicy::BuildCertificateChain(X509_STORE* trusted, const X509Signer& signer) const
{
    m_signerUntrusted = signer.supportingCertificates;
    return BuildVerifiedChain(trusted, signer.certificate, signer.supportingCertificates, X509_PURPOSE_SMIME_SIGN);
}

void CustomSiteSignaturePolicy::CheckIntent(PKCS7_SIGNER_INFO* signerInfo) const
{
    CheckKIVIntendedSite(signerInfo, m_siteName.Ref(), false);
}

void CustomSiteSignaturePolicy::CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const
{
    RegisterExceptionCopier<CustomSiteCertificateChainIsUnauthorized>();
    const CustomSiteRoleAuthorizationPolicy roles(m_mastheadSignatures, TrustedCertificates());
    if (m_signerType == SiteOwnerSigner || m_signerType == SiteOwnerOrUserSigner) {
        if (IsRoleAuthorized(CustomSiteOwnerRole(m_siteName.Ref()), roles, parameter.chain, m_signerUntrusted))
            return;
    }
    if (m_signerType == SiteOwnerOrUserSigner) {
        if (IsRoleAuthorized(CustomSiteUserRole(m_siteName.Ref()), roles, parameter.chain, m_signerUntrusted))
            return;
    }
    throw CustomSiteCertificateChainIsUnauthorized();
}
