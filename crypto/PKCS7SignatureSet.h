#pragma once
// Detached PKCS#7 signatures over streamed content, checked in two stages. Verification: for each signer
// whose certificate is found, its signature is checked against the digest of its own algorithm, which a
// HashSet computed while the content streamed. Authorisation: a PKCS7SignaturePolicy builds each verified
// signer's chain and applies its rule. Neither stage throws for a bad signer: the last failure met is kept
// and ThrowAuthorizationError reports it when no signer passed both.
//
// SignatureSet is the face the other subsystems hold.

#include "core/AutoPtr.h"
#include "core/CaughtException.h"
#include "core/ExtensibleArray.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/PKCS7Object.h"
#include "crypto/PKCS7SignaturePolicy.h"
#include "crypto/X509Signer.h"
#include "crypto/X509Stack.h"

#include <cstdint>

class PKCS7SignatureSet {
public:
    PKCS7SignatureSet();
    // Deep copies: signatures duplicated, certificate stacks duplicated sharing their certificates. A
    // verified signer is carried over only when found in a merged supporting stack and among the
    // signatures; the stored failure is not copied.
    PKCS7SignatureSet(const PKCS7SignatureSet& other);
    PKCS7SignatureSet& operator=(const PKCS7SignatureSet& other);
    ~PKCS7SignatureSet();

    // Drops signatures, merged stacks, verified signers and authorised chains; the contextual certificates
    // and the stored failure stay.
    void Clear();
    // Keeps the signature only when it is detached signed data; its CRLs go to the revocation store first.
    // Anything else is dropped without a message.
    void Add(AutoPKCS7 signature);
    // Certificates known from the context that help to find signers.
    void AddContextualCertificates(STACK_OF(X509) * certificates);
    void ClearContextualCertificates();
    // Where a signature's signers are looked for: its own certificates, the contextual ones, or both merged
    // (the merged stack is kept as long as the set).
    STACK_OF(X509) * SupportingCertificates(PKCS7* signature);

    // The HashSet must have been fed the signed content and armed with every algorithm the signers use.
    void VerifySigners(const HashSet& hashes);
    void VerifySignersFromSignature(PKCS7* signature, const HashSet& hashes);
    void VerifySigner(PKCS7* signature, PKCS7_SIGNER_INFO* signerInfo, X509* certificate,
                      STACK_OF(X509) * supporting, const HashSet& hashes);
    // The receiver of the signer's digest algorithm; null when there is none.
    static const OpenSSLHashReceiver* GetHasher(const HashSet& hashes, PKCS7_SIGNER_INFO* signerInfo);

    uint32_t SignatureCount() const { return m_signatures.Count(); }
    uint32_t VerifiedSignerCount() const { return m_verified.Count(); }
    uint32_t AuthorizedSignerCount() const { return m_authorized.Count(); }
    // Positions below the counts.
    X509Signer VerifiedSigner(uint32_t position) const;
    // The set's own chain, leaf first, valid until the set authorises again, is cleared, assigned or gone.
    STACK_OF(X509) * AuthorizedSigner(uint32_t position) const;

    void AuthorizeSigners(const PKCS7SignaturePolicy& policy);
    // Returns when a signer is verified and one is authorised. Otherwise: NoAuthorizedSignature carrying the
    // stored failure (handed over), else NoVerifiedSignature when nothing verified, else
    // NoAuthorizedSignature.
    void ThrowAuthorizationError();

private:
    void CopyFrom(const PKCS7SignatureSet& other);

    ExtensibleArray<AutoPKCS7, 8> m_signatures;
    AutoX509Stack m_contextual;
    ExtensibleArray<AutoX509Stack, 8> m_merged;
    ExtensibleArray<X509Signer, 8> m_verified;
    ExtensibleArray<AutoX509Stack, 8> m_authorized;
    AutoPtr<CaughtException> m_stored;
};

class SignatureSet : public PKCS7SignatureSet {
public:
    SignatureSet() = default;
    using PKCS7SignatureSet::AuthorizeSigners;
    // Acts only for a PKCS7SignaturePolicy; any other policy authorises nothing.
    void AuthorizeSigners(const SignatureAcceptancePolicy& policy);
};
