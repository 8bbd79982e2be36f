#include "crypto/PKCS7SignaturePolicy.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/SignatureTrustHooks.h"

SignatureAcceptancePolicy::~SignatureAcceptancePolicy() = default;

PKCS7SignaturePolicy::PKCS7SignaturePolicy() : m_trusted(NewX509_STORE()) {}

PKCS7SignaturePolicy::PKCS7SignaturePolicy(const PKCS7SignaturePolicy& other)
    : SignatureAcceptancePolicy(other), m_trusted(DuplicateX509_STORE(other.m_trusted))
{
}

PKCS7SignaturePolicy& PKCS7SignaturePolicy::operator=(const PKCS7SignaturePolicy& other)
{
    if (this != &other)
        m_trusted = DuplicateX509_STORE(other.m_trusted);
    return *this;
}

PKCS7SignaturePolicy::~PKCS7SignaturePolicy() = default;

AutoX509Stack PKCS7SignaturePolicy::BuildCertificateChain(X509_STORE* trusted, const X509Signer& signer) const
{
    if (trusted == nullptr)
        throw NoTrustedCertificates();
    return BuildVerifiedChain(trusted, signer.certificate, signer.supportingCertificates, X509_PURPOSE_SMIME_SIGN);
}

void PKCS7SignaturePolicy::CheckIntent(PKCS7_SIGNER_INFO*) const {}

void PKCS7SignaturePolicy::AddTrustedCertificate(X509* certificate)
{
    AddToX509_STOREIfNecessary(m_trusted, certificate);
}

void PKCS7SignaturePolicy::ClearTrustedCertificates()
{
    AutoX509_STORE fresh = NewX509_STORE();
    if (m_trusted)
        KIV_CRYPTO(X509_STORE_set_verify_cb)(fresh, KIV_CRYPTO(X509_STORE_get_verify_cb)(m_trusted));
    m_trusted = std::move(fresh);
}

void PKCS7SignaturePolicy::IgnoreTimeErrors()
{
    KIV_CRYPTO(X509_STORE_set_verify_cb)(m_trusted, &IgnoreTimeErrorsWhenVerifying);
}

AutoX509Stack PKCS7SignaturePolicy::AuthorizeSigner(const X509Signer& signer) const
{
    CheckIntent(signer.signerInfo);
    AutoX509Stack chain = BuildCertificateChain(m_trusted, signer);
    CurrentSignatureTrustHooks().checkRevocation(chain);
    CheckAuthorization({signer.certificate, signer.supportingCertificates, signer.signerInfo, chain});
    return chain;
}
