#pragma once
// The signer policies: SignatureAcceptancePolicy is their common base; PKCS7SignaturePolicy the base of
// every concrete policy, which holds the trusted certificates and authorises one verified signer by
// checking its intent, building its chain against the trusted store, checking revocation and applying the
// policy's own rule (CheckAuthorization). The masthead, custom-site and file-list policies of the site and
// trust layers override the three virtual operations.

#include "crypto/X509Signer.h"
#include "crypto/X509Stack.h"
#include "crypto/X509Store.h"

class SignatureAcceptancePolicy {
public:
    virtual ~SignatureAcceptancePolicy();
};

class PKCS7SignaturePolicy : public virtual SignatureAcceptancePolicy {
public:
    // An empty trusted store.
    PKCS7SignaturePolicy();
    // Copies duplicate the trusted store.
    PKCS7SignaturePolicy(const PKCS7SignaturePolicy& other);
    PKCS7SignaturePolicy& operator=(const PKCS7SignaturePolicy& other);
    ~PKCS7SignaturePolicy() override;

    // The signer's chain, leaf first: verified in the trusted store with the supporting certificates as
    // untrusted ones, for S/MIME signing (purpose 4). NoTrustedCertificates without a store; a failed
    // verification throws its X509VerifyError.
    virtual AutoX509Stack BuildCertificateChain(X509_STORE* trusted, const X509Signer& signer) const;
    // Accepts every signer; policies that bind content to one site check the intended-site attribute.
    virtual void CheckIntent(PKCS7_SIGNER_INFO* signerInfo) const;
    // Throws when the signer may not sign this policy's content.
    virtual void CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const = 0;

    // Adds the certificate unless the store holds an equal one.
    void AddTrustedCertificate(X509* certificate);
    // A new empty store that keeps the old one's verification callback.
    void ClearTrustedCertificates();
    // Lets validity-period errors pass (IgnoreTimeErrorsWhenVerifying).
    void IgnoreTimeErrors();
    X509_STORE* TrustedCertificates() const { return m_trusted; }

    // Intent, chain, revocation of the whole chain, the policy's rule; the verified chain. Any failure
    // throws.
    AutoX509Stack AuthorizeSigner(const X509Signer& signer) const;

private:
    AutoX509_STORE m_trusted;
};
