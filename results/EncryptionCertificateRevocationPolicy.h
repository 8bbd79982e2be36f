#pragma once
// Whether the deployment has revoked its report-encryption certificate. Only an indirect revocation list
// counts, and only one issued by a certificate at the level of a masthead signer's owner certificate (a
// verified chain of exactly three: issuer, registrar, root) whose subject is that of the owner certificate
// of one of the masthead's authorised signers. Validity periods are not held against those chains.

#include "crypto/PKCS7SignatureSet.h"
#include "crypto/X509Stack.h"
#include "crypto/X509Store.h"
#include "trust/IndirectRevocation.h"
#include "trust/RevocationStore.h"

#include <vector>

class EncryptionCertificateRevocationPolicy : public IndirectRevocationPolicy {
public:
    // From the chains of the masthead's authorised signers.
    explicit EncryptionCertificateRevocationPolicy(const SignatureSet& signatures);
    // From verified chains, each signer first and root last (at least three certificates each).
    explicit EncryptionCertificateRevocationPolicy(const std::vector<STACK_OF(X509)*>& signerChains);

    // The certificate is not looked at. A list whose issuer chain cannot be built, or whose chain holds a
    // revoked certificate, throws.
    bool IndirectRevocationIsAuthorized(X509* certificate, X509_CRL* list) const override;

private:
    void AddSignerChain(STACK_OF(X509) * chain);

    AutoX509_STORE m_trusted;
    AutoX509Stack m_owners;
};

// CertificateIndirectlyRevoked when an authorised indirect revocation list of the store lists the
// certificate. Nothing else about it is checked.
void VerifyEncryptionCertificate(X509* certificate, const SignatureSet& signatures, const X509RevocationStore& store);
