/*
 * Keeps the CRLs in one owning stack, m_crls; m_keyed and m_keyless point into it and m_indirect
 * is fed from it, so all four must change together under m_lock. CRLs enter through Add, which
 * verifies them and drops superseded ones, or through Read, which rebuilds everything from an
 * encoding. Direct revocation questions narrow the candidates by key identifier and then let the
 * signature decide. The free functions apply the store to whole chains and feed it from signed
 * data, and InstallRevocationHooks connects both to the signature checks.
 */
#include "trust/RevocationStore.h"

#include <algorithm>

#include "crypto/CRLSupportingCertificates.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/Keys.h"
#include "crypto/PKCS7Object.h"
#include "crypto/SignatureTrustHooks.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509Stack.h"
#include "text/CopiedStdException.h"

namespace {

// Needs an entry with an authority key identifier, so it fits m_keyed but not m_keyless, whose
// entries hold null there.
const ASN1_OCTET_STRING* KeyOf(const CRLWithKeyID& entry) { return entry.authorityKeyID->keyid; }

// The library compares lengths before bytes, so the one-byte key FF sorts before the two-byte key
// 00 01. The index only needs one consistent order, not a lexicographic one.
bool KeyLess(const ASN1_OCTET_STRING* a, const ASN1_OCTET_STRING* b)
{
    return KIV_CRYPTO(ASN1_OCTET_STRING_cmp)(a, b) < 0;
}

// Sorting compares two entries, while the binary searches compare an entry with a bare key in
// either direction; equal_range needs both mixed forms.
struct ByKey {
    bool operator()(const CRLWithKeyID& a, const CRLWithKeyID& b) const { return KeyLess(KeyOf(a), KeyOf(b)); }
    bool operator()(const CRLWithKeyID& a, const ASN1_OCTET_STRING* k) const { return KeyLess(KeyOf(a), k); }
    bool operator()(const ASN1_OCTET_STRING* k, const CRLWithKeyID& b) const { return KeyLess(k, KeyOf(b)); }
};

// The CRL's authority key identifier when it carries a key identifier.
AutoAuthorityKeyID KeyedAuthorityKeyID(X509_CRL* crl)
{
    AutoAuthorityKeyID id = KeyIDExtension(crl);
    // An authority key identifier may carry just an issuer name and serial number. Such a CRL
    // counts as keyless, because KeyLess could not order a null key.
    if (id && id->keyid == nullptr) return AutoAuthorityKeyID();
    return id;
}

bool SignedBy(X509* certificate, X509_CRL* crl)
{
    AutoEVP_PKEY key = GetPublicKey(certificate);
    return key && IsSignedBy(crl, key);
}

// A filter ahead of the signature check: it rules a certificate out only when both identifiers are
// present and differ. A missing one on either side counts as a match.
bool MatchesKey(X509* certificate, const ASN1_OCTET_STRING* keyID)
{
    CacheExtensions(certificate);
    const ASN1_OCTET_STRING* own = KIV_CRYPTO(X509_get0_subject_key_id)(certificate);
    return own == nullptr || keyID == nullptr || KIV_CRYPTO(ASN1_OCTET_STRING_cmp)(own, keyID) == 0;
}

// A reference of its own: the supporting certificates are decoded for this search only.
AutoX509 FindIssuer(X509_CRL* crl, const ASN1_OCTET_STRING* keyID, STACK_OF(X509) * certificates)
{
    AutoX509Stack supporting = GetSupportingCertificates(crl);
    // The CRL's own supporting certificates are tried before the caller's candidates; either stack
    // may be null.
    for (STACK_OF(X509)* stack : {supporting.Get(), certificates}) {
        for (int i = 0; stack != nullptr && i < X509Count(stack); ++i) {
            X509* candidate = X509At(stack, i);
            if (candidate != nullptr && MatchesKey(candidate, keyID) && SignedBy(candidate, crl)) {
                return AddReference(candidate);
            }
        }
    }
    return AutoX509();
}

}  // namespace

X509RevocationStore& X509RevocationStore::The()
{
    // Constructed on the first call and destroyed at program exit.
    static X509RevocationStore store;
    return store;
}

X509RevocationStore::X509RevocationStore() : m_crls(CreateX509_CRLStack()) {}

X509RevocationStore::~X509RevocationStore() { ClearUnlocked(); }

// The entries of m_keyed that may belong to the key. With sorted keys A, B, B, C, asking for B
// gives indices 1 up to 3; a null key cannot narrow the search and gives the whole index. Any
// insertion or erasure in m_keyed invalidates the result.
X509RevocationStore::Range X509RevocationStore::CandidateRange(const ASN1_OCTET_STRING* keyID)
{
    if (keyID == nullptr) return Range(m_keyed.begin(), m_keyed.end());
    return std::equal_range(m_keyed.begin(), m_keyed.end(), keyID, ByKey());
}

std::pair<std::vector<CRLWithKeyID>::const_iterator, std::vector<CRLWithKeyID>::const_iterator>
X509RevocationStore::CandidateRange(const ASN1_OCTET_STRING* keyID) const
{
    if (keyID == nullptr) return std::make_pair(m_keyed.cbegin(), m_keyed.cend());
    return std::equal_range(m_keyed.cbegin(), m_keyed.cend(), keyID, ByKey());
}

// Expects the entry to be out of m_keyed and m_keyless already. The CRL leaves m_crls last,
// because the stack owns it and the indirect index is still given its pointer.
void X509RevocationStore::Remove(const CRLWithKeyID& entry)
{
    m_indirect.RemoveIndirectRevocations(entry.crl);
    if (entry.authorityKeyID != nullptr) AutoAuthorityKeyID::Dispose(entry.authorityKeyID);
    RemoveX509_CRL(m_crls, entry.crl);
}

void X509RevocationStore::Add(X509_CRL* crl, STACK_OF(X509) * certificates)
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    AutoAuthorityKeyID id = KeyedAuthorityKeyID(crl);
    const ASN1_OCTET_STRING* keyID = id ? id->keyid : nullptr;
    // Without a verified issuer the store stays untouched. The reference in found keeps the issuer
    // alive after FindIssuer has released the supporting certificates.
    const AutoX509 found = FindIssuer(crl, keyID, certificates);
    if (!found) return;
    X509* issuer = found.Get();

    // The signature is tested as well as the age, since a matching key identifier alone does not
    // prove that both CRLs come from the same issuer.
    const auto superseded = [&](const CRLWithKeyID& entry) { return SignedBy(issuer, entry.crl) && ShouldReplace(crl, entry.crl); };
    Range range = CandidateRange(keyID);
    // Must be stable: with a null keyID the range is all of m_keyed, and the survivors have to
    // stay sorted for later binary searches. m_keyless has no order to keep, so a plain partition
    // is enough there.
    const auto keptEnd = std::stable_partition(range.first, range.second, [&](const CRLWithKeyID& e) { return !superseded(e); });
    // Copies the entries before the erase, so that their CRLs and key identifiers can still be
    // released by Remove.
    std::vector<CRLWithKeyID> gone(keptEnd, range.second);
    m_keyed.erase(keptEnd, range.second);
    const auto keylessEnd = std::partition(m_keyless.begin(), m_keyless.end(), [&](const CRLWithKeyID& e) { return !superseded(e); });
    gone.insert(gone.end(), keylessEnd, m_keyless.end());
    m_keyless.erase(keylessEnd, m_keyless.end());
    for (const CRLWithKeyID& entry : gone) Remove(entry);

    const auto notOlder = [&](const CRLWithKeyID& entry) { return SignedBy(issuer, entry.crl) && !ShouldReplace(crl, entry.crl); };
    // Computed again because the erase invalidated the old iterators. An entry of this issuer that
    // is still present is one the new CRL does not replace, and a single such entry keeps the new
    // CRL out.
    range = CandidateRange(keyID);
    if (std::any_of(range.first, range.second, notOlder) || std::any_of(m_keyless.begin(), m_keyless.end(), notOlder)) {
        return;
    }

    AutoX509_CRL copy = DuplicateX509_CRL(crl);
    // Taken before the copy goes to the stack; the index entry and the indirect index use this
    // pointer afterwards.
    X509_CRL* stored = copy.Get();
    AddX509_CRL(m_crls, copy);
    if (keyID == nullptr) {
        m_keyless.push_back(CRLWithKeyID{stored, nullptr});
    } else {
        // Inserting behind equal keys keeps the order: a new B goes to index 3 of A, B, B, C. The
        // identifier then passes from id to the entry, which ClearUnlocked or Remove disposes of.
        const auto at = std::upper_bound(m_keyed.begin(), m_keyed.end(), keyID, ByKey());
        m_keyed.insert(at, CRLWithKeyID{stored, id.Release()});
    }
    m_indirect.AddIndirectRevocations(stored);
}

bool X509RevocationStore::IsRevoked(X509* certificate, X509* issuer) const
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    CacheExtensions(issuer);
    CacheExtensions(certificate);
    const ASN1_OCTET_STRING* keyID = KIV_CRYPTO(X509_get0_subject_key_id)(issuer);
    // Declared outside the branch because keyID may point into it until the search is over.
    AutoAuthorityKeyID fromCertificate;
    // The issuer's subject key identifier is preferred, then the key identifier the certificate
    // names for its issuer. If both are missing, keyID stays null and the whole keyed index is
    // searched.
    if (keyID == nullptr) {
        fromCertificate = AutoAuthorityKeyID(static_cast<AUTHORITY_KEYID*>(
            KIV_CRYPTO(X509_get_ext_d2i)(certificate, NID_authority_key_identifier, nullptr, nullptr)));
        if (fromCertificate) keyID = fromCertificate->keyid;
    }
    ASN1_INTEGER* serial = KIV_CRYPTO(X509_get_serialNumber)(certificate);
    // Serial numbers are unique only within one issuer, so a hit counts only if this issuer's key
    // also verifies the CRL. The serial number is looked up first, which spares the signature
    // check for CRLs that do not list it.
    const auto revokes = [&](const CRLWithKeyID& entry) {
        return RevokesSerialNumber(entry.crl, serial) && SignedBy(issuer, entry.crl);
    };
    const auto range = CandidateRange(keyID);
    // Keyless CRLs are searched whatever the key, as nothing in them says which issuer key they
    // belong to.
    return std::any_of(range.first, range.second, revokes) || std::any_of(m_keyless.begin(), m_keyless.end(), revokes);
}

void X509RevocationStore::CheckRevocation(X509* certificate, X509* issuer) const
{
    if (IsRevoked(certificate, issuer)) {
        RegisterExceptionCopier<CertificateRevoked>();
        throw CertificateRevoked();
    }
}

bool X509RevocationStore::IsIndirectlyRevoked(X509* certificate, const IndirectRevocationPolicy& policy) const
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    return m_indirect.IsIndirectlyRevoked(certificate, policy);
}

void X509RevocationStore::CheckIndirectRevocation(X509* certificate, const IndirectRevocationPolicy& policy) const
{
    RegisterExceptionCopier<CertificateRevoked>();
    RegisterExceptionCopier<CertificateIndirectlyRevoked>();
    // The exception derives from CertificateRevoked, so a handler for direct revocation catches it
    // too.
    if (IsIndirectlyRevoked(certificate, policy)) throw CertificateIndirectlyRevoked();
}

AutoX509_CRL X509RevocationStore::GetBestCRL(X509* issuer) const
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    CacheExtensions(issuer);
    X509_CRL* best = nullptr;
    // Keeps the running best: a later CRL takes over only if it verifies with the issuer's key and
    // ShouldReplace prefers it.
    const auto consider = [&](const CRLWithKeyID& entry) {
        if (SignedBy(issuer, entry.crl) && (best == nullptr || ShouldReplace(entry.crl, best))) best = entry.crl;
    };
    const auto range = CandidateRange(KIV_CRYPTO(X509_get0_subject_key_id)(issuer));
    std::for_each(range.first, range.second, consider);
    std::for_each(m_keyless.begin(), m_keyless.end(), consider);
    // Returns a duplicate, which stays valid when the stored CRL is superseded or cleared.
    return best != nullptr ? DuplicateX509_CRL(best) : AutoX509_CRL();
}

AutoX509_CRLStack X509RevocationStore::GetRevocationStack() const
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    return DuplicateX509_CRLStack(m_crls);
}

bool X509RevocationStore::IsEmpty() const
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    return m_keyed.empty() && m_keyless.empty();
}

// Takes no lock itself: Clear and Read call it with the lock held, the destructor without. Key
// identifiers are disposed of by hand because CRLWithKeyID has no destructor, and the stack is
// replaced last, after the entries that point into it are gone.
void X509RevocationStore::ClearUnlocked()
{
    m_indirect.Clear();
    for (const CRLWithKeyID& entry : m_keyed) AutoAuthorityKeyID::Dispose(entry.authorityKeyID);
    m_keyed.clear();
    m_keyless.clear();
    m_crls = CreateX509_CRLStack();
}

void X509RevocationStore::Clear()
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    ClearUnlocked();
}

unsigned long X509RevocationStore::WrittenSizeBound() const
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    return X509_CRLStackWrittenSizeBound(m_crls);
}

void X509RevocationStore::Write(Buffer& buffer) const
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    WriteX509_CRLStack(buffer, m_crls);
}

std::string X509RevocationStore::Write() const
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    return WriteX509_CRLStackString(m_crls);
}

void X509RevocationStore::Read(ConstBuffer& buffer)
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    ClearUnlocked();
    // Empty input is accepted and leaves an empty store.
    if (buffer.AtEnd()) return;
    try {
        ReadX509_CRLStack(buffer, m_crls);
    } catch (...) {
        // Drops whatever was read before the failure, so that m_crls holds no CRLs the indexes do
        // not know.
        ClearUnlocked();
        throw;
    }
    // The entries borrow the CRLs that m_crls now owns, so nothing is duplicated here.
    for (int i = 0; i < X509_CRLCount(m_crls); ++i) {
        X509_CRL* crl = X509_CRLAt(m_crls, i);
        AutoAuthorityKeyID id = KeyedAuthorityKeyID(crl);
        if (id) {
            m_keyed.push_back(CRLWithKeyID{crl, id.Release()});
        } else {
            m_keyless.push_back(CRLWithKeyID{crl, nullptr});
        }
        m_indirect.AddIndirectRevocations(crl);
    }
    // Entries were appended in file order; CandidateRange relies on sorted keys, and one sort at
    // the end is enough.
    std::sort(m_keyed.begin(), m_keyed.end(), ByKey());
}

// Pairs each certificate with the next as its issuer: a chain of three asks about (0, 1) and (1,
// 2). The last certificate has no issuer here and is not asked about, and a null or one-element
// chain gives false.
bool IsRevoked(STACK_OF(X509) * chain, const X509RevocationStore& store)
{
    const int count = chain != nullptr ? X509Count(chain) : 0;
    for (int i = 1; i < count; ++i) {
        if (store.IsRevoked(X509At(chain, i - 1), X509At(chain, i))) return true;
    }
    return false;
}

void CheckRevocation(STACK_OF(X509) * chain, const X509RevocationStore& store)
{
    if (IsRevoked(chain, store)) {
        RegisterExceptionCopier<CertificateRevoked>();
        throw CertificateRevoked();
    }
}

bool IsIndirectlyRevoked(STACK_OF(X509) * chain, const IndirectRevocationPolicy& policy,
                         const X509RevocationStore& store)
{
    const int count = chain != nullptr ? X509Count(chain) : 0;
    // Starts at 0 because this question needs no issuer, unlike the pairwise check for direct
    // revocation.
    for (int i = 0; i < count; ++i) {
        if (store.IsIndirectlyRevoked(X509At(chain, i), policy)) return true;
    }
    return false;
}

void CheckIndirectRevocation(STACK_OF(X509) * chain, const IndirectRevocationPolicy& policy,
                             const X509RevocationStore& store)
{
    RegisterExceptionCopier<CertificateRevoked>();
    RegisterExceptionCopier<CertificateIndirectlyRevoked>();
    if (IsIndirectlyRevoked(chain, policy, store)) throw CertificateIndirectlyRevoked();
}

void StoreRevocations(PKCS7* signedData, STACK_OF(X509) * certificates, X509RevocationStore& store)
{
    PKCS7_SIGNED* signedPart = signedData != nullptr ? GetSigned(signedData) : nullptr;
    if (signedPart == nullptr || signedPart->crl == nullptr) return;
    const STACK_OF(X509_CRL)* crls = signedPart->crl;
    // Add takes the lock anew for each CRL, so other threads may use the store between two of
    // them.
    for (int i = 0; i < X509_CRLCount(crls); ++i) store.Add(X509_CRLAt(crls, i), certificates);
}

void InstallRevocationHooks()
{
    // Starts from the current hooks and changes two members, so the others survive the set below.
    SignatureTrustHooks hooks = CurrentSignatureTrustHooks();
    hooks.storeRevocations = [](PKCS7* signature, STACK_OF(X509) * certificates) {
        StoreRevocations(signature, certificates, X509RevocationStore::The());
    };
    hooks.checkRevocation = [](STACK_OF(X509) * chain) { CheckRevocation(chain, X509RevocationStore::The()); };
    SetSignatureTrustHooks(hooks);
}
