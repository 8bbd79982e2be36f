/*
 * Decides whether an indirect revocation list may speak about the encryption certificate. Both
 * constructors split signer chains into a store for chain building and a list of owner
 * certificates; a list is then accepted by building its issuer's chain against that store and
 * matching the issuer's subject with an owner.
 */
#include "results/EncryptionCertificateRevocationPolicy.h"

#include "crypto/CRLSupportingCertificates.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509CRL.h"
#include "trust/NameEquivalence.h"

namespace {

void AddOnce(X509_STORE* store, X509* certificate)
{
    // Chains that share a root or registrar bring it again, so a certificate the store already has
    // is skipped.
    if (certificate != nullptr && !X509_STOREContains(store, certificate))
        AddToX509_STORE(store, certificate);
}

} // namespace

EncryptionCertificateRevocationPolicy::EncryptionCertificateRevocationPolicy(const SignatureSet& signatures)
    : m_trusted(NewX509_STORE()), m_owners(CreateX509Stack())
{
    KIV_CRYPTO(X509_STORE_set_verify_cb)(m_trusted.Get(), &IgnoreTimeErrorsWhenVerifying);
    for (uint32_t i = 0; i < signatures.AuthorizedSignerCount(); ++i)
        AddSignerChain(signatures.AuthorizedSigner(i));
}

EncryptionCertificateRevocationPolicy::EncryptionCertificateRevocationPolicy(
    const std::vector<STACK_OF(X509)*>& signerChains)
    : m_trusted(NewX509_STORE()), m_owners(CreateX509Stack())
{
    KIV_CRYPTO(X509_STORE_set_verify_cb)(m_trusted.Get(), &IgnoreTimeErrorsWhenVerifying);
    for (STACK_OF(X509)* chain : signerChains)
        AddSignerChain(chain);
}

void EncryptionCertificateRevocationPolicy::AddSignerChain(STACK_OF(X509) * chain)
{
    const int count = X509Count(chain);
    if (count < 3)
        return;
    // Counted from the root end, so the length below the owner does not matter: with four
    // certificates the owner is at index 1, with three it is the first.
    X509* root = X509At(chain, count - 1);
    X509* registrar = X509At(chain, count - 2);
    X509* owner = X509At(chain, count - 3);
    AddOnce(m_trusted.Get(), root);
    AddOnce(m_trusted.Get(), registrar);
    AddOnce(m_trusted.Get(), owner);
    PushX509(m_owners, owner);
}

bool EncryptionCertificateRevocationPolicy::IndirectRevocationIsAuthorized(X509* /*certificate*/, X509_CRL* list) const
{
    AutoX509Stack supporting = GetSupportingCertificates(list);
    if (!supporting)
        return false;
    X509* issuer = FindIssuingCertificate(list, supporting.Get());
    if (issuer == nullptr)
        return false;
    AutoX509Stack chain = BuildVerifiedChain(m_trusted.Get(), issuer, supporting.Get(), X509_PURPOSE_ANY);
    // Revocation is checked before the length, so a revoked certificate throws even when the chain
    // has the wrong length.
    CheckRevocation(chain.Get(), X509RevocationStore::The());
    if (X509Count(chain.Get()) != 3)
        return false;
    X509_NAME* subject = KIV_CRYPTO(X509_get_subject_name)(issuer);
    // Subjects are compared, not certificates, so a renewed owner certificate with the same name
    // still matches.
    for (int i = 0; i < X509Count(m_owners.Get()); ++i)
        if (KIV_x509_name_cmp(subject, KIV_CRYPTO(X509_get_subject_name)(X509At(m_owners.Get(), i))) == 0)
            return true;
    return false;
}

void VerifyEncryptionCertificate(X509* certificate, const SignatureSet& signatures, const X509RevocationStore& store)
{
    const EncryptionCertificateRevocationPolicy policy(signatures);
    store.CheckIndirectRevocation(certificate, policy);
}
