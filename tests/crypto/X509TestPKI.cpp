/*
 * Supplies the certificates, keys and revocation lists that the crypto tests work with. One group
 * of helpers loads PEM files from the development PKI directory; the other builds and signs
 * objects in memory from values the test chooses. The signing helpers fill in all fields first and
 * sign last, because the signature covers the encoded content.
 */
#include "X509TestPKI.h"

#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Extensions.h"
#include "crypto/X509Name.h"
#include "text/time/DateRecord.h"
#include "text/time/Month.h"
#include "text/time/TimeOfDay.h"
#include "text/time/TimeZone.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string DevPKIDirectory()
{
    // The test environment names the source tree; without it, this file's own place in it does.
    if (const char* source = std::getenv("KIV_SOURCE_DIR"))
        return std::string(source) + "/tools/pki/dev";
    const std::string file = __FILE__;
    const std::string marker = "/tests/crypto/";
    // Cutting at the last marker tolerates the same directory names earlier in the path:
    // /src/kiv/tests/crypto/X509TestPKI.cpp gives /src/kiv/tools/pki/dev.
    return file.substr(0, file.rfind(marker)) + "/tools/pki/dev";
}

std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

AutoX509 DevCertificate(const std::string& name)
{
    const std::string pem = ReadTextFile(DevPKIDirectory() + "/" + name + ".cert.pem");
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    return PEMReadX509(bio);
}

AutoEVP_PKEY DevKey(const std::string& name)
{
    const std::string pem = ReadTextFile(DevPKIDirectory() + "/" + name + ".key.pem");
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    return ReadPrivateKey(bio, ConstData());
}

AutoX509_CRL DevCRL()
{
    const std::string pem = ReadTextFile(DevPKIDirectory() + "/owner.crl.pem");
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    // The PEM reader returns null on failure, so the result is tested before it is handed out.
    AutoX509_CRL crl(KIV_CRYPTO(PEM_read_bio_X509_CRL)(bio, nullptr, nullptr, nullptr));
    if (!crl)
        throw std::runtime_error("cannot read the development CRL");
    return crl;
}

EVP_PKEY* SharedTestKey()
{
    // The key is generated on the first call and reused, as creating an RSA key is slow. The
    // static keeps ownership, so callers must not free the returned pointer.
    static AutoEVP_PKEY key = CreatePrivateKey(2048);
    return key;
}

EVP_PKEY* SecondSharedTestKey()
{
    // A separate static gives a key that differs from SharedTestKey, for checks that must fail
    // with the wrong key.
    static AutoEVP_PKEY key = CreatePrivateKey(2048);
    return key;
}

// Without an issuer in the specification the certificate names itself as issuer, and without an
// issuer key it is signed with its own key. The two are independent, so a test can name one issuer
// and sign with an unrelated key.
AutoX509 MakeTestCertificate(const TestCertificateSpec& spec, EVP_PKEY* key)
{
    AutoX509 certificate = CreateX509();
    // The encoded value 2 means X.509 version 3, which extensions require.
    SetVersion(certificate, 2);
    AutoASN1Integer serial = NewASN1Integer(spec.serial);
    SetSerialNumber(certificate, serial);
    AutoX509_NAME subject = CreateX509_NAME();
    AddEntry(subject, NID_commonName, spec.commonName, 0);
    SetSubjectName(certificate, subject);
    SetIssuerName(certificate, spec.issuer != nullptr ? KIV_CRYPTO(X509_get_subject_name)(spec.issuer) : subject.Get());
    AutoASN1UTCTime notBefore = NewASN1UTCTime(spec.notBefore);
    AutoASN1UTCTime notAfter = NewASN1UTCTime(spec.notAfter);
    SetNotBefore(certificate, notBefore);
    SetNotAfter(certificate, notAfter);
    SetPublicKey(certificate, key);

    X509V3_CTX context;
    // The context tells the extension code which certificates are issuer and subject. The "hash"
    // value below is computed from the subject's public key, so the key has to be set before this
    // point.
    KIV_CRYPTO(X509V3_set_ctx)(&context, spec.issuer != nullptr ? spec.issuer : certificate.Get(), certificate, nullptr,
                               nullptr, 0);
    auto addConf = [&](int nid, const char* value) {
        AutoX509Extension extension(KIV_CRYPTO(X509V3_EXT_conf_nid)(nullptr, &context, nid, value));
        if (!extension)
            throw std::runtime_error("cannot make extension");
        AddExtension(certificate, extension);
    };
    if (spec.ca) {
        addConf(NID_basic_constraints, "critical,CA:TRUE");
        addConf(NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    }
    if (spec.subjectKeyID)
        addConf(NID_subject_key_identifier, "hash");
    for (X509_EXTENSION* extension : spec.extensions)
        AddExtension(certificate, extension);
    Sign(certificate, spec.issuerKey != nullptr ? spec.issuerKey : key, KIV_CRYPTO(EVP_sha256)());
    return certificate;
}

// The text is stored byte for byte without a format check, so malformed times can be made as well.
AutoASN1UTCTime MakeASN1TimeText(const std::string& text)
{
    AutoASN1UTCTime time(KIV_CRYPTO(ASN1_UTCTIME_new)());
    if (!time || KIV_CRYPTO(ASN1_OCTET_STRING_set)(time, reinterpret_cast<const unsigned char*>(text.data()),
                                                   static_cast<int>(text.size())) == 0)
        throw std::runtime_error("cannot make time");
    return time;
}

TimeObject UTCDate(unsigned year, int month, unsigned day)
{
    // UTCDate(2024, 2, 29) is midnight GMT on 29 February 2024; DateRecord takes the day first.
    return TimeObject(DateRecord(static_cast<unsigned char>(day), Month(month), year), TimeOfDay(0, 0, 0),
                      TimeZone::GMT());
}

// The key must belong to issuer if the CRL is to verify. An empty serials list gives a CRL that
// revokes nothing, and lastUpdate also serves as the revocation date of each entry.
AutoX509_CRL MakeTestCRL(X509* issuer, EVP_PKEY* key, const TimeObject& lastUpdate, const std::vector<long>& serials)
{
    AutoX509_CRL crl = CreateX509_CRL();
    // The encoded value 1 means CRL version 2, the version that allows extensions.
    KIV_CRYPTO(X509_CRL_set_version)(crl, 1);
    SetIssuerName(crl, KIV_CRYPTO(X509_get_subject_name)(issuer));
    AutoASN1UTCTime time = NewASN1UTCTime(lastUpdate);
    SetLastUpdate(crl, time);
    for (long serialValue : serials) {
        AutoX509_REVOKED entry(KIV_CRYPTO(X509_REVOKED_new)());
        AutoASN1Integer serial = NewASN1Integer(serialValue);
        KIV_CRYPTO(X509_REVOKED_set_serialNumber)(entry, serial);
        KIV_CRYPTO(X509_REVOKED_set_revocationDate)(entry, time);
        AddX509_REVOKED(crl, entry);
    }
    // Filling the extension cache first makes the issuer's key identifier available to the lookup
    // below. An issuer without one gives a CRL without an authority key identifier.
    CacheExtensions(issuer);
    if (KIV_CRYPTO(X509_get0_subject_key_id)(issuer) != nullptr) {
        AutoAuthorityKeyID id = MakeAuthorityKeyID(issuer);
        AutoX509Extension extension = MakeX509Extension(id);
        AddExtension(crl, extension);
    }
    // Sorting reorders the revoked entries and so changes the encoding; done after signing, it
    // would invalidate the signature.
    Sort(crl);
    Sign(crl, key, KIV_CRYPTO(EVP_sha256)());
    return crl;
}
