#pragma once
// Indirect revocation: a carrier CRL holds, in extensions of the system's indirect-revocation type (never
// critical, value the DER of one TBSCertList of RFC 5280), complete lists of revoked certificates of other
// issuers. A listed certificate counts as revoked only when the question's IndirectRevocationPolicy authorises
// the carrier for it. The store (trust/RevocationStore.h) keeps the lists of its CRLs in an
// IndirectRevocationIndex, sorted by the lists' issuer names (X509_NAME_cmp), and uses it under its lock.
//
// Each list is held as a CRL built around its TBSCertList (no signature), which gives the library's accessors of
// issuer, entries and extensions to a structure that 3.0 keeps opaque.

#include <vector>

#include "core/DebuggableException.h"
#include "crypto/X509CRL.h"
#include "crypto/X509Extensions.h"

#include <openssl/x509.h>

// The extension was asked of no CRL.
class GetKIVIndirectRevocationFailed : public DebuggableException {};

class IndirectRevocationPolicy {
public:
    virtual ~IndirectRevocationPolicy() = default;
    // Whether the carrier may revoke the certificate; may throw (counted as no).
    virtual bool IndirectRevocationIsAuthorized(X509* certificate, X509_CRL* carrier) const = 0;
};

// A non-critical extension of the private type holding the TBSCertList.
AutoX509Extension MakeKIVIndirectRevocationExtension(X509_CRL_INFO* revocations);
void AddKIVIndirectRevocationExtension(X509_CRL* crl, X509_CRL_INFO* revocations);
void DeleteKIVIndirectRevocationExtensions(X509_CRL* crl);
// The list of the first (next after position) extension of the private type, position set to its index; an
// empty holder, position -1, when there is none or its value cannot be decoded.
AutoX509_CRL GetFirstKIVIndirectRevocation(X509_CRL* crl, int& position);
AutoX509_CRL GetNextKIVIndirectRevocation(X509_CRL* crl, int& position);

class IndirectRevocationIndex {
public:
    IndirectRevocationIndex() = default;
    IndirectRevocationIndex(const IndirectRevocationIndex&) = delete;
    IndirectRevocationIndex& operator=(const IndirectRevocationIndex&) = delete;

    // One entry per decodable list of the carrier (reading stops at the first undecodable one).
    void AddIndirectRevocations(X509_CRL* carrier);
    void RemoveIndirectRevocations(X509_CRL* carrier);
    bool IsIndirectlyRevoked(X509* certificate, const IndirectRevocationPolicy& policy) const;
    void Clear() { m_entries.clear(); }
    size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        X509_CRL* carrier;       // owned by the store's stack
        AutoX509_CRL revocations;  // the list, owned here
    };
    std::vector<Entry> m_entries;
};
