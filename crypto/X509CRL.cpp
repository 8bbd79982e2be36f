#include "crypto/X509CRL.h"

#include "core/DataOverflow.h"
#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/Keys.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509Stack.h"
#include "logging/LogStreamHandler.h"
#include "text/time/TimeObject.h"

void AutoX509_CRL::DisposeX509_CRL(X509_CRL* crl) noexcept
{
    if (crl != nullptr)
        KIV_CRYPTO(X509_CRL_free)(crl);
}

void AutoX509_CRL_INFO::DisposeX509_CRL_INFO(X509_CRL_INFO* info) noexcept
{
    if (info != nullptr)
        KIV_CRYPTO(X509_CRL_INFO_free)(info);
}

void AutoX509_REVOKED::DisposeX509_REVOKED(X509_REVOKED* revoked) noexcept
{
    if (revoked != nullptr)
        KIV_CRYPTO(X509_REVOKED_free)(revoked);
}

AutoX509_CRL CreateX509_CRL()
{
    AutoX509_CRL crl(KIV_CRYPTO(X509_CRL_new)());
    if (!crl)
        throw CreateX509_CRL_Failed();
    return crl;
}

AutoX509_CRL DuplicateX509_CRL(X509_CRL* crl)
{
    AutoX509_CRL copy(crl != nullptr ? KIV_CRYPTO(X509_CRL_dup)(crl) : nullptr);
    if (!copy)
        throw DuplicateX509_CRL_Failed();
    return copy;
}

AutoX509_CRL AddReference(X509_CRL* crl)
{
    if (crl != nullptr)
        KIV_CRYPTO(X509_CRL_up_ref)(crl);
    return AutoX509_CRL(crl);
}

void SetIssuerName(X509_CRL* crl, X509_NAME* name)
{
    if (KIV_CRYPTO(X509_CRL_set_issuer_name)(crl, name) == 0)
        throw SetCRLIssuerName_Failed();
}

void SetLastUpdate(X509_CRL* crl, ASN1_TIME* time)
{
    if (KIV_CRYPTO(X509_CRL_set_lastUpdate)(crl, time) == 0)
        throw SetCRLLastUpdate_Failed();
}

AutoAuthorityKeyID KeyIDExtension(X509_CRL* crl)
{
    if (crl == nullptr)
        return AutoAuthorityKeyID();
    AutoAuthorityKeyID id(static_cast<AUTHORITY_KEYID*>(
        KIV_CRYPTO(X509_CRL_get_ext_d2i)(crl, NID_authority_key_identifier, nullptr, nullptr)));
    if (!id)
        KIV_CRYPTO(ERR_clear_error)();
    return id;
}

void AddExtension(X509_CRL* crl, X509_EXTENSION* extension)
{
    if (KIV_CRYPTO(X509_CRL_add_ext)(crl, extension, -1) == 0)
        throw AddCRLExtension_Failed();
}

void DeleteExtensionsByNID(X509_CRL* crl, int nid)
{
    ASN1_OBJECT* object = KIV_CRYPTO(OBJ_nid2obj)(nid);
    if (object == nullptr)
        throw DeleteCRLExtensionsByNID_Failed();
    for (int i = KIV_CRYPTO(X509_CRL_get_ext_count)(crl) - 1; i >= 0; --i) {
        X509_EXTENSION* extension = KIV_CRYPTO(X509_CRL_get_ext)(crl, i);
        if (extension != nullptr && KIV_CRYPTO(OBJ_cmp)(KIV_CRYPTO(X509_EXTENSION_get_object)(extension), object) == 0)
            AutoX509Extension removed(KIV_CRYPTO(X509_CRL_delete_ext)(crl, i));
    }
}

void AddX509_REVOKED(X509_CRL* crl, AutoX509_REVOKED& revoked)
{
    if (KIV_CRYPTO(X509_CRL_add0_revoked)(crl, revoked) == 0)
        throw AddX509_REVOKED_Failed();
    revoked.Release();
}

void Sort(X509_CRL* crl)
{
    if (KIV_CRYPTO(X509_CRL_sort)(crl) == 0)
        throw SortCRL_Failed();
}

void Sign(X509_CRL* crl, EVP_PKEY* key, const EVP_MD* digest)
{
    if (KIV_CRYPTO(X509_CRL_sign)(crl, key, digest) == 0)
        throw SignCRL_Failed();
}

bool IsSignedBy(X509_CRL* crl, EVP_PKEY* key)
{
    if (key == nullptr)
        return false;
    const bool verified = KIV_CRYPTO(X509_CRL_verify)(crl, key) > 0;
    if (!verified)
        KIV_CRYPTO(ERR_clear_error)();
    return verified;
}

unsigned long X509_CRLWrittenSizeBound(X509_CRL* crl)
{
    const int size = KIV_CRYPTO(i2d_X509_CRL)(crl, nullptr);
    return size > 0 ? static_cast<unsigned long>(size) : 0;
}

void WriteX509_CRL(Buffer& buffer, X509_CRL* crl)
{
    if (X509_CRLWrittenSizeBound(crl) > buffer.FreeSpace())
        throw DataOverflow();
    unsigned char* out = buffer.position;
    const int written = KIV_CRYPTO(i2d_X509_CRL)(crl, &out);
    if (written > 0)
        buffer.position += written;
}

void ReadX509_CRL(ConstBuffer& buffer, X509_CRL* crl)
{
    // Decoded into a fresh object first: the library's decoder frees an object it is handed when it fails.
    const unsigned char* cursor = buffer.position;
    AutoX509_CRL decoded(KIV_CRYPTO(d2i_X509_CRL)(nullptr, &cursor, static_cast<long>(buffer.Left())));
    if (!decoded || crl == nullptr)
        throw ReadX509_CRLFailed();
    unsigned char* der = nullptr;
    const int length = KIV_CRYPTO(i2d_X509_CRL)(decoded, &der);
    if (length <= 0 || der == nullptr)
        throw ReadX509_CRLFailed();
    const unsigned char* again = der;
    X509_CRL* target = crl;
    X509_CRL* result = KIV_CRYPTO(d2i_X509_CRL)(&target, &again, length);
    KIV_CRYPTO(CRYPTO_free)(der, __FILE__, __LINE__);
    if (result == nullptr)
        throw ReadX509_CRLFailed();
}

bool ShouldReplace(X509_CRL* candidate, X509_CRL* current)
{
    TimeObject candidateTime;
    try {
        candidateTime = ReadASN1_TIME(KIV_CRYPTO(X509_CRL_get0_lastUpdate)(candidate));
    } catch (...) {
        return false;
    }
    TimeObject currentTime;
    try {
        currentTime = ReadASN1_TIME(KIV_CRYPTO(X509_CRL_get0_lastUpdate)(current));
    } catch (...) {
        return true;
    }
    return currentTime < candidateTime;
}

X509* FindIssuingCertificate(X509_CRL* crl, STACK_OF(X509)* certificates)
{
    X509_NAME* issuer = KIV_CRYPTO(X509_CRL_get_issuer)(crl);
    AutoAuthorityKeyID id = KeyIDExtension(crl);
    const ASN1_OCTET_STRING* keyID = id ? id->keyid : nullptr;
    const int count = X509Count(certificates);
    for (int i = 0; i < count; ++i) {
        X509* candidate = X509At(certificates, i);
        try {
            if (candidate == nullptr ||
                KIV_CRYPTO(X509_NAME_cmp)(KIV_CRYPTO(X509_get_subject_name)(candidate), issuer) != 0)
                continue;
            if (keyID != nullptr) {
                CacheExtensions(candidate);
                const ASN1_OCTET_STRING* subjectKeyID = KIV_CRYPTO(X509_get0_subject_key_id)(candidate);
                if (subjectKeyID != nullptr && KIV_CRYPTO(ASN1_OCTET_STRING_cmp)(subjectKeyID, keyID) != 0)
                    continue;
            }
            AutoEVP_PKEY key = GetPublicKey(candidate);
            if (IsSignedBy(crl, key))
                return candidate;
        } catch (...) {
        }
    }
    return nullptr;
}

namespace {

// Critical extensions of a CRL whose meaning leaves the listed serial numbers revoked: the issuing
// distribution point narrows what the CRL covers, and a delta CRL's entries are revocations too.
// A scope (only user or CA certificates, some reasons, one partition) limits what a serial's absence proves,
// never its presence: serials are unique under one issuer, so a listed serial stays revoked whatever the scope.
bool IsUnderstoodCriticalCRLExtension(int nid)
{
    return nid == NID_issuing_distribution_point || nid == NID_delta_crl;
}

void LogUnusableCRL(X509_CRL* crl, const ASN1_OBJECT* objectName, const char* where)
{
    char issuer[256] = "";
    KIV_CRYPTO(X509_NAME_oneline)(KIV_CRYPTO(X509_CRL_get_issuer)(crl), issuer, sizeof(issuer));
    char object[80] = "";
    KIV_CRYPTO(i2t_ASN1_OBJECT)(object, sizeof(object), objectName);
    LogStreamHandler(U8("critical"), false) << "CRL of " << issuer << " cannot be used: unrecognised critical "
                                            << where << " extension " << object;
}

} // namespace

bool RevokesSerialNumber(X509_CRL* crl, ASN1_INTEGER* serial)
{
    STACK_OF(X509_REVOKED)* entries = KIV_CRYPTO(X509_CRL_get_REVOKED)(crl);
    OPENSSL_STACK* list = reinterpret_cast<OPENSSL_STACK*>(entries);
    const int count = entries != nullptr ? KIV_CRYPTO(sk_num)(list) : 0;
    X509_REVOKED* found = nullptr;
    for (int i = 0; i < count && found == nullptr; ++i) {
        X509_REVOKED* entry = static_cast<X509_REVOKED*>(KIV_CRYPTO(sk_value)(list, i));
        if (entry != nullptr &&
            KIV_CRYPTO(ASN1_INTEGER_cmp)(KIV_CRYPTO(X509_REVOKED_get0_serialNumber)(entry), serial) == 0)
            found = entry;
    }
    if (found == nullptr)
        return false;

    const int extensions = KIV_CRYPTO(X509_CRL_get_ext_count)(crl);
    for (int i = 0; i < extensions; ++i) {
        X509_EXTENSION* extension = KIV_CRYPTO(X509_CRL_get_ext)(crl, i);
        if (extension == nullptr || KIV_CRYPTO(X509_EXTENSION_get_critical)(extension) == 0)
            continue;
        const ASN1_OBJECT* object = KIV_CRYPTO(X509_EXTENSION_get_object)(extension);
        if (!IsUnderstoodCriticalCRLExtension(KIV_CRYPTO(OBJ_obj2nid)(object))) {
            LogUnusableCRL(crl, object, "CRL");
            return false;
        }
    }
    // A critical entry extension (a certificate issuer of an indirect CRL, or one unknown) leaves the entry
    // meaning something this test cannot judge.
    const int critical = KIV_CRYPTO(X509_REVOKED_get_ext_by_critical)(found, 1, -1);
    if (critical >= 0) {
        X509_EXTENSION* extension = KIV_CRYPTO(X509_REVOKED_get_ext)(found, critical);
        const ASN1_OBJECT* object =
            extension != nullptr ? KIV_CRYPTO(X509_EXTENSION_get_object)(extension) : nullptr;
        if (object != nullptr && KIV_CRYPTO(OBJ_obj2nid)(object) != NID_certificate_issuer)
            LogUnusableCRL(crl, object, "entry");
        return false;
    }
    return true;
}
