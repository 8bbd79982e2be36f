#pragma once
// Who may sign a site's file list: a chain that may publish for the site masthead's authorised signers
// (its owner is theirs). On a restricted site an operator (a chain other than 3) must be of administrator
// type, unless its positive serial number is the accepted one. The policy can also refuse signatures whose
// action-authorization attribute says no, and signatures bound to another site.
//
// Until SetKeys the policy refuses every signer.

#include "core/DebuggableException.h"
#include "crypto/PKCS7SignaturePolicy.h"
#include "crypto/PKCS7SignatureSet.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

#include <cstdint>

class NoMastheadSignatureAvailable : public DebuggableException {};
class FileListSignatureAuthorizationDenied : public DebuggableException {};

class FileListSignaturePolicy : public PKCS7SignaturePolicy {
public:
    // Without restriction nothing is accepted by serial number, whatever is passed.
    FileListSignaturePolicy(bool restricted, uint32_t acceptedSerial, bool acceptSerial, bool checkActionAuthorization,
                            const UStringRef<UTF8>& intendedSite);

    // Trusts the chains of the masthead's authorised signers instead of any trusted before (and, for a
    // restricted site whose one signer's registrar is the built-in action-site registrar, the built-in
    // 4096-bit registrar and root). The signatures are borrowed until ClearKeys or the next SetKeys.
    void SetKeys(const SignatureSet& mastheadSignatures);
    void ClearKeys();

    AutoX509Stack BuildCertificateChain(X509_STORE* trusted, const X509Signer& signer) const override;
    void CheckIntent(PKCS7_SIGNER_INFO* signerInfo) const override;
    void CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const override;

    bool Restricted() const { return m_restricted; }
    bool AcceptSerial() const { return m_acceptSerial; }
    uint32_t AcceptedSerial() const { return m_acceptedSerial; }

private:
    const SignatureSet* m_mastheadSignatures = nullptr;
    bool m_restricted;
    bool m_acceptSerial;
    uint32_t m_acceptedSerial;
    bool m_checkActionAuthorization;
    CopiedUString<UTF8> m_intendedSite;
};
