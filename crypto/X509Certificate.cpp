#include "crypto/X509Certificate.h"

#include "core/DataOverflow.h"
#include "core/IPAddressText.h"
#include "core/IPAddressUnified.h"
#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/Keys.h"
#include "crypto/X509Extensions.h"
#include "crypto/X509Name.h"
#include "text/MakeUString.h"

#include <climits>
#include <string>

void AutoX509::DisposeX509(X509* certificate) noexcept
{
    if (certificate != nullptr)
        KIV_CRYPTO(X509_free)(certificate);
}

AutoX509 CreateX509()
{
    AutoX509 certificate(KIV_CRYPTO(X509_new)());
    if (!certificate)
        throw CreateX509Failed();
    return certificate;
}

AutoX509 CreateX509(ConstData der)
{
    const unsigned char* cursor = der.Start();
    AutoX509 certificate(der.IsEmpty() ? nullptr
                                       : KIV_CRYPTO(d2i_X509)(nullptr, &cursor, static_cast<long>(der.Length())));
    if (!certificate)
        throw CreateX509Failed();
    return certificate;
}

AutoX509 DuplicateX509(X509* certificate)
{
    if (certificate == nullptr)
        return AutoX509();
    AutoX509 copy(KIV_CRYPTO(X509_dup)(certificate));
    if (!copy)
        throw DuplicateX509_Failed();
    return copy;
}

AutoX509 AddReference(X509* certificate)
{
    if (certificate != nullptr)
        KIV_CRYPTO(X509_up_ref)(certificate);
    return AutoX509(certificate);
}

long GetVersion(X509* certificate)
{
    return KIV_CRYPTO(X509_get_version)(certificate) + 1;
}

void SetVersion(X509* certificate, long version)
{
    if (KIV_CRYPTO(X509_set_version)(certificate, version) == 0)
        throw SetX509Version_Failed();
}

void SetSerialNumber(X509* certificate, ASN1_INTEGER* serial)
{
    if (KIV_CRYPTO(X509_set_serialNumber)(certificate, serial) == 0)
        throw SetX509SerialNumber_Failed();
}

void SetIssuerName(X509* certificate, X509_NAME* name)
{
    if (KIV_CRYPTO(X509_set_issuer_name)(certificate, name) == 0)
        throw SetX509IssuerName_Failed();
}

void SetSubjectName(X509* certificate, X509_NAME* name)
{
    if (KIV_CRYPTO(X509_set_subject_name)(certificate, name) == 0)
        throw SetX509SubjectName_Failed();
}

void SetNotBefore(X509* certificate, ASN1_TIME* time)
{
    if (KIV_CRYPTO(X509_set_notBefore)(certificate, time) == 0)
        throw SetX509NotBefore_Failed();
}

void SetNotAfter(X509* certificate, ASN1_TIME* time)
{
    if (KIV_CRYPTO(X509_set_notAfter)(certificate, time) == 0)
        throw SetX509NotAfter_Failed();
}

void SetPublicKey(X509* certificate, EVP_PKEY* key)
{
    if (KIV_CRYPTO(X509_set_pubkey)(certificate, key) == 0)
        throw SetX509PublicKey_Failed();
}

void AddExtension(X509* certificate, X509_EXTENSION* extension)
{
    if (KIV_CRYPTO(X509_add_ext)(certificate, extension, -1) == 0)
        throw AddCertificateExtension_Failed();
}

void Sign(X509* certificate, EVP_PKEY* key, const EVP_MD* digest)
{
    if (KIV_CRYPTO(X509_sign)(certificate, key, digest) == 0)
        throw SignX509_Failed();
}

bool IsSignedBy(X509* certificate, EVP_PKEY* key)
{
    const bool signedBy = key != nullptr && KIV_CRYPTO(X509_verify)(certificate, key) > 0;
    if (!signedBy)
        KIV_CRYPTO(ERR_clear_error)();
    return signedBy;
}

bool CertificateMatchesPrivateKey(X509* certificate, EVP_PKEY* key)
{
    const bool matches = KIV_CRYPTO(X509_check_private_key)(certificate, key) == 1;
    if (!matches)
        KIV_CRYPTO(ERR_clear_error)();
    return matches;
}

void CheckCertificateMatchesPrivateKey(X509* certificate, EVP_PKEY* key)
{
    if (KIV_CRYPTO(X509_check_private_key)(certificate, key) != 1)
        throw CertificateDoesNotMatchPrivateKey();
}

void CacheExtensions(X509* certificate)
{
    if (certificate != nullptr)
        KIV_CRYPTO(X509_check_purpose)(certificate, -1, 0);
}

unsigned long X509WrittenSizeBound(X509* certificate)
{
    const int size = KIV_CRYPTO(i2d_X509)(certificate, nullptr);
    return size > 0 ? static_cast<unsigned long>(size) : 0;
}

void WriteX509(Buffer& buffer, X509* certificate)
{
    const unsigned long size = X509WrittenSizeBound(certificate);
    if (size > buffer.FreeSpace())
        throw DataOverflow();
    unsigned char* out = buffer.position;
    const int written = KIV_CRYPTO(i2d_X509)(certificate, &out);
    if (written > 0)
        buffer.position += written;
}

SizedAutoArray<unsigned char> WriteX509(X509* certificate)
{
    const unsigned long size = X509WrittenSizeBound(certificate);
    SizedAutoArray<unsigned char> bytes(new unsigned char[size], nullptr);
    bytes.end = bytes.begin + size;
    Buffer buffer(bytes.begin, bytes.end);
    WriteX509(buffer, certificate);
    // The bytes written, not the room the bound reserved: nothing unwritten goes out.
    bytes.end = buffer.position;
    return bytes;
}

AutoX509 PEMReadX509(BIO* bio)
{
    AutoX509 certificate(KIV_CRYPTO(PEM_read_bio_X509)(bio, nullptr, nullptr, nullptr));
    if (!certificate)
        throw PEMReadX509Failed();
    return certificate;
}

AutoX509 PEMTryReadX509(BIO* bio)
{
    AutoX509 certificate(KIV_CRYPTO(PEM_read_bio_X509)(bio, nullptr, nullptr, nullptr));
    if (!certificate)
        KIV_CRYPTO(ERR_clear_error)();
    return certificate;
}

void PEMWriteX509(BIO* bio, X509* certificate)
{
    if (KIV_CRYPTO(PEM_write_bio_X509)(bio, certificate) == 0)
        throw PEMWriteX509Failed();
}

void PEMWriteX509WithText(BIO* bio, X509* certificate)
{
    const unsigned long flags = GetPublicKey(certificate) ? 0UL : static_cast<unsigned long>(X509_FLAG_NO_PUBKEY);
    KIV_CRYPTO(X509_print_ex)(bio, certificate, 0, flags);
    PEMWriteX509(bio, certificate);
}

long SerialNumber(X509* certificate)
{
    ASN1_INTEGER* serial = KIV_CRYPTO(X509_get_serialNumber)(certificate);
    if (serial == nullptr)
        throw SerialNumberFailed();
    return AsLong(serial);
}

int32_t RandomSerialNumber()
{
    unsigned char bytes[4];
    if (KIV_CRYPTO(RAND_bytes)(bytes, 4) != 1)
        throw RandomSerialNumberFailed();
    const uint32_t value = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
                           uint32_t(bytes[3]);
    return static_cast<int32_t>(value);
}

Instant NotAfter(X509* certificate)
{
    const ASN1_TIME* notAfter = KIV_CRYPTO(X509_get0_notAfter)(certificate);
    if (notAfter == nullptr)
        throw MissingNotAfterValue();
    return Instant(ReadASN1_TIME(notAfter));
}

TimeInterval CertificateValidityInterval(X509* certificate)
{
    const ASN1_TIME* notBefore = KIV_CRYPTO(X509_get0_notBefore)(certificate);
    if (notBefore == nullptr)
        throw MissingNotBeforeValue();
    const ASN1_TIME* notAfter = KIV_CRYPTO(X509_get0_notAfter)(certificate);
    if (notAfter == nullptr)
        throw MissingNotAfterValue();
    return Instant(ReadASN1_TIME(notAfter)) - Instant(ReadASN1_TIME(notBefore));
}

ConstData FirstNameEntry(X509* certificate, int nid)
{
    if (certificate == nullptr)
        return ConstData();
    return FirstNameEntry(KIV_CRYPTO(X509_get_subject_name)(certificate), nid);
}

ConstData FirstCommonName(X509* certificate)
{
    return FirstNameEntry(certificate, NID_commonName);
}

ConstData FirstOrganization(X509* certificate)
{
    return FirstNameEntry(certificate, NID_organizationName);
}

OpenSSLHashValue SHA1Hash(X509* certificate)
{
    CacheExtensions(certificate);
    SizedAutoArray<unsigned char> der = WriteX509(certificate);
    unsigned char digest[SHA_DIGEST_LENGTH];
    KIV_CRYPTO(SHA1)(der.begin, der.Count(), digest);
    return OpenSSLHashValue(ConstData(digest, SHA_DIGEST_LENGTH), NID_sha1);
}

bool SerialNumbersAreEqual(X509* a, X509* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    const ASN1_INTEGER* serialA = KIV_CRYPTO(X509_get_serialNumber)(a);
    const ASN1_INTEGER* serialB = KIV_CRYPTO(X509_get_serialNumber)(b);
    if (serialA == nullptr || serialB == nullptr)
        return false;
    return KIV_CRYPTO(ASN1_INTEGER_cmp)(serialA, serialB) == 0;
}

namespace {

std::string PublicKeyInfoDER(X509* certificate)
{
    X509_PUBKEY* info = KIV_CRYPTO(X509_get_X509_PUBKEY)(certificate);
    if (info == nullptr)
        return std::string();
    unsigned char* der = nullptr;
    const int length = KIV_CRYPTO(i2d_X509_PUBKEY)(info, &der);
    if (length <= 0 || der == nullptr)
        return std::string();
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    KIV_CRYPTO(CRYPTO_free)(der, __FILE__, __LINE__);
    return bytes;
}

} // namespace

bool PublicKeysAreEqual(X509* a, X509* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    const std::string keyA = PublicKeyInfoDER(a);
    const std::string keyB = PublicKeyInfoDER(b);
    if (keyA.empty() || keyB.empty())
        return false;
    return keyA == keyB;
}

bool IdenticalForCertificateLookup(X509* a, X509* b)
{
    if (KIV_CRYPTO(X509_NAME_cmp)(KIV_CRYPTO(X509_get_subject_name)(a), KIV_CRYPTO(X509_get_subject_name)(b)) != 0)
        return false;
    if (KIV_CRYPTO(X509_NAME_cmp)(KIV_CRYPTO(X509_get_issuer_name)(a), KIV_CRYPTO(X509_get_issuer_name)(b)) != 0)
        return false;
    if (!SerialNumbersAreEqual(a, b))
        return false;
    CacheExtensions(a);
    CacheExtensions(b);
    const ASN1_OCTET_STRING* idA = KIV_CRYPTO(X509_get0_subject_key_id)(a);
    const ASN1_OCTET_STRING* idB = KIV_CRYPTO(X509_get0_subject_key_id)(b);
    if (idA == nullptr || idB == nullptr)
        return true;
    return KIV_CRYPTO(ASN1_OCTET_STRING_cmp)(idA, idB) == 0;
}

void AddKeyUsageExtension(X509* certificate, unsigned long keyUsageBits)
{
    AutoX509Extension extension = MakeKeyUsageExtension(keyUsageBits);
    AddExtension(certificate, extension);
    // The library re-reads the cached key usage on its next use of the changed extensions; caching now keeps
    // the certificate's cached values in step with the extension just added.
    CacheExtensions(certificate);
}

namespace {

struct GeneralNamesHolder {
    GENERAL_NAMES* names = nullptr;
    ~GeneralNamesHolder()
    {
        if (names != nullptr)
            KIV_CRYPTO(GENERAL_NAMES_free)(names);
    }
};

void AppendItem(std::string& text, const char* kind, const std::string& value)
{
    if (!text.empty())
        text += ',';
    text += kind;
    text += value;
}

std::string IPAddressItem(const ASN1_OCTET_STRING* address)
{
    const ConstData bytes = AsConstData(address);
    if (bytes.Length() == 4) {
        const IPAddressUnified ip(bytes[0], bytes[1], bytes[2], bytes[3]);
        return MakeString(IPAddressToText(ip, false, IPAddressToTextCompressed));
    }
    if (bytes.Length() == 16) {
        uint16_t g[8];
        for (unsigned i = 0; i < 8; ++i)
            g[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
        const IPAddressUnified ip(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
        return MakeString(IPAddressToText(ip, false, IPAddressToTextCompressed));
    }
    throw GetSubjectAltName_Failed();
}

} // namespace

AutoUString<UTF8> SubjectAltName(X509* certificate)
{
    std::string text;
    if (certificate != nullptr) {
        GeneralNamesHolder holder;
        holder.names = static_cast<GENERAL_NAMES*>(
            KIV_CRYPTO(X509_get_ext_d2i)(certificate, NID_subject_alt_name, nullptr, nullptr));
        if (holder.names != nullptr) {
            OPENSSL_STACK* stack = reinterpret_cast<OPENSSL_STACK*>(holder.names);
            const int count = KIV_CRYPTO(sk_num)(stack);
            for (int i = 0; i < count; ++i) {
                const GENERAL_NAME* name = static_cast<const GENERAL_NAME*>(KIV_CRYPTO(sk_value)(stack, i));
                if (name == nullptr)
                    throw GetSubjectAltName_Failed();
                if (name->type == GEN_DNS) {
                    unsigned char* utf8 = nullptr;
                    const int length = KIV_CRYPTO(ASN1_STRING_to_UTF8)(&utf8, name->d.dNSName);
                    if (length < 0 || utf8 == nullptr)
                        throw GetSubjectAltName_Failed();
                    const std::string dns(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
                    KIV_CRYPTO(CRYPTO_free)(utf8, __FILE__, __LINE__);
                    if (dns.find('\0') != std::string::npos)
                        throw GetSubjectAltName_Failed();
                    AppendItem(text, "DNS:", dns);
                } else if (name->type == GEN_IPADD) {
                    AppendItem(text, "IP:", IPAddressItem(name->d.iPAddress));
                }
            }
        }
    }
    const auto* begin = reinterpret_cast<const UnitOf<UTF8>*>(text.data());
    return MakeUString<UTF8>(begin, begin + text.size(), UTF8());
}
