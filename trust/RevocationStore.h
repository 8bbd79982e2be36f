#pragma once
// The process-wide store of every CRL the relay met and accepted. A CRL is kept when it verifies with a
// plausible issuer certificate (one of its supporting certificates or of the candidates given, whose subject
// key identifier matches the CRL's authority key identifier) and is newer than the stored CRLs of that issuer;
// it revokes a certificate only when it verifies with the key of that certificate's actual issuer. A CRL with
// a critical extension other than the ones the crypto layer understands (issuing distribution point, delta
// CRL indicator), or an entry with a critical entry extension, revokes nothing (crypto/X509CRL.h).
//
// CRLs with an authority key identifier are indexed by it (sorted; equal range by binary search); the others
// are scanned on every question. The indirect revocations of the stored CRLs are kept in an
// IndirectRevocationIndex. Every operation holds the store's re-entrant lock: a policy asked under it may ask
// the store again on the same thread.

#include <string>
#include <vector>

#include "core/Buffer.h"
#include "core/CriticalSectionPL.h"
#include "core/DebuggableException.h"
#include "crypto/X509CRL.h"
#include "crypto/X509CRLStack.h"
#include "crypto/X509Extensions.h"
#include "trust/IndirectRevocation.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

class CertificateRevoked : public DebuggableException {};
class CertificateIndirectlyRevoked : public CertificateRevoked {};

struct CRLWithKeyID {
    X509_CRL* crl;                   // owned by the store's stack
    AUTHORITY_KEYID* authorityKeyID;  // owned by the entry; null in the keyless index
};

class X509RevocationStore {
public:
    static X509RevocationStore& The();

    X509RevocationStore();
    ~X509RevocationStore();
    X509RevocationStore(const X509RevocationStore&) = delete;
    X509RevocationStore& operator=(const X509RevocationStore&) = delete;

    // Stores a copy of the CRL when an issuer among its supporting certificates or the candidates signs it and
    // it is newer than every stored CRL of that issuer; those it supersedes go.
    void Add(X509_CRL* crl, STACK_OF(X509) * certificates);
    bool IsRevoked(X509* certificate, X509* issuer) const;
    void CheckRevocation(X509* certificate, X509* issuer) const;
    bool IsIndirectlyRevoked(X509* certificate, const IndirectRevocationPolicy& policy) const;
    void CheckIndirectRevocation(X509* certificate, const IndirectRevocationPolicy& policy) const;
    // A copy of the newest stored CRL signed by the issuer; empty when there is none.
    AutoX509_CRL GetBestCRL(X509* issuer) const;
    AutoX509_CRLStack GetRevocationStack() const;
    bool IsEmpty() const;
    void Clear();

    // The file form: DER of [1] IMPLICIT SET OF CertificateList.
    unsigned long WrittenSizeBound() const;
    void Write(Buffer& buffer) const;
    std::string Write() const;
    // Replaces the contents with the CRLs of the encoding (signatures not checked). ReadX509_CRLStackFailed
    // leaves the store empty.
    void Read(ConstBuffer& buffer);

    // The lock, for callers that need a size and the bytes under one hold.
    CriticalSectionTokenPL Lock() const { return m_lock.GetToken(); }

private:
    using Range = std::pair<std::vector<CRLWithKeyID>::iterator, std::vector<CRLWithKeyID>::iterator>;
    Range CandidateRange(const ASN1_OCTET_STRING* keyID);
    std::pair<std::vector<CRLWithKeyID>::const_iterator, std::vector<CRLWithKeyID>::const_iterator> CandidateRange(
        const ASN1_OCTET_STRING* keyID) const;
    void Remove(const CRLWithKeyID& entry);
    void ClearUnlocked();

    AutoX509_CRLStack m_crls;
    std::vector<CRLWithKeyID> m_keyed;
    std::vector<CRLWithKeyID> m_keyless;
    IndirectRevocationIndex m_indirect;
    CriticalSectionPL m_lock;
};

// Whether a certificate of the chain (end certificate first) is revoked by the next one.
bool IsRevoked(STACK_OF(X509) * chain, const X509RevocationStore& store);
void CheckRevocation(STACK_OF(X509) * chain, const X509RevocationStore& store);
// Whether any certificate of the chain, the root included, is indirectly revoked.
bool IsIndirectlyRevoked(STACK_OF(X509) * chain, const IndirectRevocationPolicy& policy,
                         const X509RevocationStore& store);
void CheckIndirectRevocation(STACK_OF(X509) * chain, const IndirectRevocationPolicy& policy,
                             const X509RevocationStore& store);
// Adds each CRL of the signed data with the certificates; nothing when it carries none.
void StoreRevocations(PKCS7* signedData, STACK_OF(X509) * certificates, X509RevocationStore& store);

// Installs the store into the signature checks of the crypto layer (crypto/SignatureTrustHooks.h): the CRLs of
// every parsed signature reach The(), and every authorised signer chain is checked against it. The hooks that
// others installed there are kept.
void InstallRevocationHooks();
