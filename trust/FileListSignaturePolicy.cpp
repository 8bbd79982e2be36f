#include "trust/FileListSignaturePolicy.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/IntendedSite.h"
#include "crypto/X509Store.h"
#include "text/CopiedStdException.h"
#include "trust/ActionAuthorization.h"
#include "trust/BuiltInCertificates.h"
#include "trust/CustomSiteSignaturePolicy.h"
#include "trust/SiteCertificates.h"

FileListSignaturePolicy::FileListSignaturePolicy(bool restricted, uint32_t acceptedSerial, bool acceptSerial,
                                                 bool checkActionAuthorization, const UStringRef<UTF8>& intendedSite)
    : m_restricted(restricted), m_acceptSerial(restricted && acceptSerial),
      m_acceptedSerial(restricted ? acceptedSerial : 0), m_checkActionAuthorization(checkActionAuthorization),
      m_intendedSite(intendedSite)
{
}

void FileListSignaturePolicy::SetKeys(const SignatureSet& mastheadSignatures)
{
    ClearTrustedCertificates();
    m_mastheadSignatures = &mastheadSignatures;
    TrustMastheadSigners(*this, mastheadSignatures);
    if (!m_restricted || mastheadSignatures.AuthorizedSignerCount() != 1)
        return;
    AutoX509 builtInRegistrar = ActionSiteRegistrarCertificate();
    X509* registrar = RegistrarCertificate(mastheadSignatures.AuthorizedSigner(0));
    if (!builtInRegistrar || registrar == nullptr || KIV_CRYPTO(X509_cmp)(registrar, builtInRegistrar) != 0)
        return;
    if (AutoX509 registrar4096 = ActionSiteRegistrar4096Certificate())
        AddTrustedCertificate(registrar4096);
    if (AutoX509 root4096 = Tavrix4096Certificate())
        AddTrustedCertificate(root4096);
}

void FileListSignaturePolicy::ClearKeys()
{
    m_mastheadSignatures = nullptr;
    ClearTrustedCertificates();
}

AutoX509Stack FileListSignaturePolicy::BuildCertificateChain(X509_STORE* trusted, const X509Signer& signer) const
{
    if (trusted == nullptr)
        throw NoTrustedCertificates();
    return BuildVerifiedChain(trusted, signer.certificate, signer.supportingCertificates, X509_PURPOSE_SMIME_SIGN);
}

void FileListSignaturePolicy::CheckIntent(PKCS7_SIGNER_INFO* signerInfo) const
{
    if (m_checkActionAuthorization)
        CheckKIVActionAuthorization(signerInfo, false);
    if (!m_intendedSite.Ref().IsEmpty())
        CheckKIVIntendedSite(signerInfo, m_intendedSite.Ref(), false);
}

void FileListSignaturePolicy::CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const
{
    RegisterExceptionCopier<NoMastheadSignatureAvailable>();
    RegisterExceptionCopier<FileListSignatureAuthorizationDenied>();
    if (m_mastheadSignatures == nullptr)
        throw NoMastheadSignatureAvailable();
    CheckCertificateAuthorizedToPublish(*m_mastheadSignatures, parameter.chain);
    if (!m_restricted || X509Count(parameter.chain) == 3)
        return;
    X509* signer = X509At(parameter.chain, 0);
    const long serial = SerialNumber(signer);
    if (m_acceptSerial && serial > 0 && static_cast<unsigned long>(serial) == m_acceptedSerial)
        return;
    if (IsAdministrator(signer))
        return;
    throw FileListSignatureAuthorizationDenied();
}
