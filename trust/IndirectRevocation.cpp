#include "trust/IndirectRevocation.h"

#include <algorithm>
#include <string>

#include "crypto/CryptoFunctions.h"
#include "crypto/PrivateObjectIdentifiers.h"

namespace {

void AppendLength(std::string& der, size_t length)
{
    if (length < 0x80) {
        der += static_cast<char>(length);
        return;
    }
    std::string bytes;
    for (; length != 0; length >>= 8) bytes.insert(bytes.begin(), static_cast<char>(length & 0xFF));
    der += static_cast<char>(0x80 | bytes.size());
    der += bytes;
}

// A CertificateList around the TBSCertList: an empty signature under sha256WithRSAEncryption, never verified.
AutoX509_CRL ListOf(const unsigned char* tbs, int length)
{
    static const char tail[] = "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b\x05\x00\x03\x01\x00";
    std::string body(reinterpret_cast<const char*>(tbs), static_cast<size_t>(length));
    body.append(tail, sizeof tail - 1);
    std::string der = "\x30";
    AppendLength(der, body.size());
    der += body;
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    return AutoX509_CRL(KIV_CRYPTO(d2i_X509_CRL)(nullptr, &cursor, static_cast<long>(der.size())));
}

X509_NAME* IssuerOf(const AutoX509_CRL& list) { return KIV_CRYPTO(X509_CRL_get_issuer)(list); }

}  // namespace

AutoX509Extension MakeKIVIndirectRevocationExtension(X509_CRL_INFO* revocations)
{
    unsigned char* der = nullptr;
    const int length = KIV_CRYPTO(i2d_X509_CRL_INFO)(revocations, &der);
    if (length <= 0) throw AddCRLExtension_Failed();
    ASN1_OCTET_STRING* value = KIV_CRYPTO(ASN1_OCTET_STRING_new)();
    const bool set = value != nullptr && KIV_CRYPTO(ASN1_OCTET_STRING_set)(value, der, length) == 1;
    KIV_CRYPTO(CRYPTO_free)(der, OPENSSL_FILE, OPENSSL_LINE);
    X509_EXTENSION* extension =
        set ? KIV_CRYPTO(X509_EXTENSION_create_by_NID)(nullptr, KIVIndirectRevocationNID(), 0, value) : nullptr;
    if (value != nullptr) KIV_CRYPTO(ASN1_OCTET_STRING_free)(value);
    if (extension == nullptr) throw AddCRLExtension_Failed();
    return AutoX509Extension(extension);
}

void AddKIVIndirectRevocationExtension(X509_CRL* crl, X509_CRL_INFO* revocations)
{
    AutoX509Extension extension = MakeKIVIndirectRevocationExtension(revocations);
    AddExtension(crl, extension);
}

void DeleteKIVIndirectRevocationExtensions(X509_CRL* crl) { DeleteExtensionsByNID(crl, KIVIndirectRevocationNID()); }

AutoX509_CRL GetFirstKIVIndirectRevocation(X509_CRL* crl, int& position)
{
    position = -1;
    return GetNextKIVIndirectRevocation(crl, position);
}

AutoX509_CRL GetNextKIVIndirectRevocation(X509_CRL* crl, int& position)
{
    if (crl == nullptr) throw GetKIVIndirectRevocationFailed();
    const int nid = KIVIndirectRevocationNID();
    const int count = KIV_CRYPTO(X509_CRL_get_ext_count)(crl);
    for (int i = position + 1; i < count; ++i) {
        X509_EXTENSION* extension = KIV_CRYPTO(X509_CRL_get_ext)(crl, i);
        if (extension == nullptr || KIV_CRYPTO(OBJ_obj2nid)(KIV_CRYPTO(X509_EXTENSION_get_object)(extension)) != nid) {
            continue;
        }
        ASN1_OCTET_STRING* value = KIV_CRYPTO(X509_EXTENSION_get_data)(extension);
        AutoX509_CRL list = value != nullptr ? ListOf(KIV_CRYPTO(ASN1_STRING_data)(value),
                                                      KIV_CRYPTO(ASN1_STRING_length)(value))
                                             : AutoX509_CRL();
        position = list ? i : -1;
        return list;
    }
    position = -1;
    return AutoX509_CRL();
}

void IndirectRevocationIndex::AddIndirectRevocations(X509_CRL* carrier)
{
    const size_t before = m_entries.size();
    int position = -1;
    for (AutoX509_CRL list = GetFirstKIVIndirectRevocation(carrier, position); list;
         list = GetNextKIVIndirectRevocation(carrier, position)) {
        m_entries.push_back(Entry{carrier, std::move(list)});
    }
    const auto byIssuer = [](const Entry& a, const Entry& b) {
        return KIV_CRYPTO(X509_NAME_cmp)(IssuerOf(a.revocations), IssuerOf(b.revocations)) < 0;
    };
    const auto middle = m_entries.begin() + static_cast<std::ptrdiff_t>(before);
    std::stable_sort(middle, m_entries.end(), byIssuer);
    std::inplace_merge(m_entries.begin(), middle, m_entries.end(), byIssuer);
}

void IndirectRevocationIndex::RemoveIndirectRevocations(X509_CRL* carrier)
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [carrier](const Entry& entry) { return entry.carrier == carrier; }),
                    m_entries.end());
}

bool IndirectRevocationIndex::IsIndirectlyRevoked(X509* certificate, const IndirectRevocationPolicy& policy) const
{
    X509_NAME* issuer = KIV_CRYPTO(X509_get_issuer_name)(certificate);
    const auto first = std::lower_bound(m_entries.begin(), m_entries.end(), issuer, [](const Entry& entry, X509_NAME* name) {
        return KIV_CRYPTO(X509_NAME_cmp)(IssuerOf(entry.revocations), name) < 0;
    });
    ASN1_INTEGER* serial = KIV_CRYPTO(X509_get_serialNumber)(certificate);
    for (auto entry = first; entry != m_entries.end(); ++entry) {
        if (KIV_CRYPTO(X509_NAME_cmp)(IssuerOf(entry->revocations), issuer) != 0) break;
        try {
            if (RevokesSerialNumber(entry->revocations, serial) &&
                policy.IndirectRevocationIsAuthorized(certificate, entry->carrier)) {
                return true;
            }
        } catch (...) {
            // That carrier does not count; another may.
        }
    }
    return false;
}
