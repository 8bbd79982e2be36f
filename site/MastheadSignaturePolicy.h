#pragma once
// Who may sign a masthead, and what kind of site that makes it. MastheadSignaturePolicy trusts the built-in
// roots and hands each verified signer's chain to the policy of every masthead type the caller accepts:
// consumer sites (registrar "Site Registration"), Trennavar sites ("TrennavarSite Registrar:") and action
// sites ("ActionSite Registrar:", trust/ActionMastheadSignaturePolicy.h). GetMastheadType tells, after the
// read, which type the authorised signers make a masthead.

#include <cstdint>

#include "core/ConstData.h"
#include "core/DebuggableException.h"
#include "crypto/PKCS7SignaturePolicy.h"
#include "crypto/PKCS7SignatureSet.h"
#include "trust/CertificateChainAuthorizationPolicy.h"
#include "trust/MastheadHeaderSet.h"

enum MastheadType : uint32_t { noMastheadType = 0, trennavarSiteMasthead = 1, actionSiteMasthead = 2, consumerSiteMasthead = 8 };

// A set of masthead types, one bit per type value.
class MastheadTypeSet {
public:
    MastheadTypeSet() = default;
    explicit MastheadTypeSet(uint32_t bits) : m_bits(bits) {}
    MastheadTypeSet& Add(MastheadType type)
    {
        m_bits |= uint32_t(type);
        return *this;
    }
    bool Holds(MastheadType type) const { return (m_bits & uint32_t(type)) != 0; }
    uint32_t Bits() const { return m_bits; }

private:
    uint32_t m_bits = 0;
};

// No accepted type's policy admits the signer's chain.
class UnacceptableMastheadType : public DebuggableException {};

ConstData TrennavarSiteRegistrarName();  // "TrennavarSite Registrar:"
ConstData ConsumerSiteRegistrarName();   // "Site Registration"

class ConsumerMastheadSignaturePolicy : public CertificateChainAuthorizationPolicy {
public:
    CertificateChainAuthorizationPolicy& operator()(const MastheadHeaderSet& headers);
    bool IsCertificateChainAuthorized(STACK_OF(X509) * chain) const override;
    bool SiteRegistrarIsAuthorized(X509* registrar) const;
    bool SiteOwnerIsAuthorized(X509* owner) const;

private:
    const MastheadHeaderSet* m_headers = nullptr;
};

class TrennavarMastheadSignaturePolicy : public CertificateChainAuthorizationPolicy {
public:
    CertificateChainAuthorizationPolicy& operator()(const MastheadHeaderSet& headers);
    bool IsCertificateChainAuthorized(STACK_OF(X509) * chain) const override;
    bool SiteRegistrarIsAuthorized(X509* registrar) const;
    bool SiteOwnerIsAuthorized(X509* owner) const;

private:
    const MastheadHeaderSet* m_headers = nullptr;
};

class MastheadSignaturePolicy : public PKCS7SignaturePolicy {
public:
    MastheadSignaturePolicy() = default;
    // Trusts the built-in roots (the older one only while "sha1" signatures are allowed), lets validity
    // errors pass, and binds the header set (read after the masthead has been) and the accepted types.
    SignatureAcceptancePolicy& operator()(const MastheadHeaderSet& headers, const MastheadTypeSet& types);
    void CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const override;

private:
    const MastheadHeaderSet* m_headers = nullptr;
    MastheadTypeSet m_types;
};

// The type of the first authorised signer whose registrar names a Trennavar or an action site; 0 for none.
MastheadType GetMastheadType(const PKCS7SignatureSet& signatures);
