#pragma once
// The signing side of S/MIME: detached PKCS#7 signatures over a text or a file with one signer info per
// signing certificate and digest algorithm, the sibling signer infos tied together by the
// multiple-signatures attribute (trust/MultipleSignatures.h), and the multipart/signed message around a
// signature in the form SignedMessageMaker reads. Also the private-key file checks of
// trust/PrivateKeyPassword.cpp.
//
// Certificates, keys and stacks are the caller's; nothing here keeps them.

#include "core/DataReceiver.h"
#include "crypto/HashAlgorithmSet.h"
#include "crypto/Keys.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/OpenSSLHashValue.h"
#include "crypto/PKCS7Object.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRef.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <utility>
#include <vector>

// Each signing certificate with the digest algorithms it signs under; one key signs for all of them.
using SigningCertificates = std::vector<std::pair<X509*, HashAlgorithmSet>>;

class OpenSSLUtility {
public:
    static HashAlgorithmSet CollectHashAlgorithms(const SigningCertificates& signers);
    static bool CheckSigningCertsForPublicKey(const SigningCertificates& signers);

    // The detached signature over content whose digests the set holds (armed with every algorithm wanted).
    // Each certificate signs under the algorithms it shares with the digests. An empty intended site adds no
    // intended-site attribute.
    static AutoPKCS7 Sign(SigningCertificates signers, EVP_PKEY* key, const HashSet& contentDigests,
                          STACK_OF(X509) * extraCertificates, const UStringRef<UTF8>& intendedSite,
                          bool omitCertificates);
    static AutoPKCS7 Sign(X509* certificate, EVP_PKEY* key, const HashSet& contentDigests,
                          STACK_OF(X509) * extraCertificates, const UStringRef<UTF8>& intendedSite,
                          bool omitCertificates);
    static void AddSignerInfos(PKCS7* signature, EVP_PKEY* key, const SigningCertificates& signers,
                               const HashSet& contentDigests, const UStringRef<UTF8>& intendedSite);
    // One signer info with the standard signed attributes (and the intended site), no sibling attribute.
    static void AddSignerInfo(PKCS7* signature, X509* certificate, EVP_PKEY* key, const OpenSSLHashValue& contentDigest,
                              const EVP_MD* digest, const UStringRef<UTF8>& intendedSite);

    // The text signed and written as a multipart/signed message, in the text's encoding. Line breaks of
    // the text become CR LF (the form that is signed and written).
    static AutoUString<UTF8> MIMESignString(const UStringRef<UTF8>& text, const SigningCertificates& signers,
                                            EVP_PKEY* key, STACK_OF(X509) * extraCertificates,
                                            const UStringRef<UTF8>& intendedSite, bool omitCertificates);
    static AutoUString<IANANamedTextEncoding> MIMESignString(const UStringRef<IANANamedTextEncoding>& text,
                                                             const SigningCertificates& signers, EVP_PKEY* key,
                                                             STACK_OF(X509) * extraCertificates,
                                                             const UStringRef<UTF8>& intendedSite,
                                                             bool omitCertificates);
    static AutoUString<UTF8> MIMESignString(const UStringRef<UTF8>& text, X509* certificate, EVP_PKEY* key,
                                            STACK_OF(X509) * extraCertificates, const UStringRef<UTF8>& intendedSite,
                                            bool omitCertificates, const HashAlgorithmSet& algorithms);
    static AutoUString<IANANamedTextEncoding> MIMESignString(const UStringRef<IANANamedTextEncoding>& text,
                                                             X509* certificate, EVP_PKEY* key,
                                                             STACK_OF(X509) * extraCertificates,
                                                             const UStringRef<UTF8>& intendedSite,
                                                             bool omitCertificates, const HashAlgorithmSet& algorithms);

    // The message around an existing signature; the text's bytes are written as they are.
    static void WriteMIMESignedString(DataReceiver& out, const UStringRef<Local8Bit>& text, PKCS7* signature,
                                      const HashAlgorithmSet& micalg);
    static void WriteMIMESignedString(DataReceiver& out, const UStringRef<IANANamedTextEncoding>& text,
                                      PKCS7* signature, const HashAlgorithmSet& micalg);
    static void WriteMIMESignedString(DataReceiver& out, const UStringRef<UTF8>& text, PKCS7* signature,
                                      const HashAlgorithmSet& micalg);
    // The signature's DER in base64, lines of 64 characters each ended by LF.
    static void WriteBase64(DataReceiver& out, PKCS7* signature);
    // "SHA1", "SHA256", "SHA384" for those in the set, joined by ","; other algorithms do not appear.
    static std::string GetHashAlgorithmString(const HashAlgorithmSet& algorithms);

    // The input file signed into the output file in the library's own S/MIME form (detached). The text
    // form first joins the file's lines with CR LF.
    static void SignTextFile(const FileLocation& input, const FileLocation& output, const SigningCertificates& signers,
                             EVP_PKEY* key, STACK_OF(X509) * extraCertificates, STACK_OF(X509_CRL) * crls,
                             bool omitCertificates);
    static void SignBinaryFile(const FileLocation& input, const FileLocation& output, const SigningCertificates& signers,
                               EVP_PKEY* key, STACK_OF(X509) * extraCertificates, STACK_OF(X509_CRL) * crls,
                               bool omitCertificates);

    // The canonical text that is digested and written: every line break (CR, LF or CR LF) made CR LF, fed to
    // the digester as it is made. Works on bytes, so only for encodings whose CR and LF are single bytes.
    static AutoUString<UTF8> MIMEProduceHashAndNormString(const UStringRef<UTF8>& text, DataReceiver& digester);
    static AutoUString<IANANamedTextEncoding> MIMEProduceHashAndNormString(
        const UStringRef<IANANamedTextEncoding>& text, DataReceiver& digester);

    // Whether the key file opens under the password (trust/PrivateKeyPassword.cpp). The first passes the
    // reader's exceptions on; the second answers false for any.
    static bool IsValidPrivateKeyPassword(const FileLocation& file, const UStringRef<UTF8>& password);
    static bool TryIsValidPrivateKeyPassword(const FileLocation& file, const UStringRef<UTF8>& password);
    // Re-encrypts the key file under the new password; a wrong old password throws and leaves the file.
    static void ChangePrivateKeyPassword(const FileLocation& file, const UStringRef<UTF8>& oldPassword,
                                         const UStringRef<UTF8>& newPassword);
};

// The same as OpenSSLUtility::MIMEProduceHashAndNormString, for callers outside the class.
AutoUString<UTF8> MIMEProduceHashAndNormString(const UStringRef<UTF8>& text, DataReceiver& digester);
AutoUString<IANANamedTextEncoding> MIMEProduceHashAndNormString(const UStringRef<IANANamedTextEncoding>& text,
                                                                DataReceiver& digester);

// "all" (exactly) is {SHA-1, SHA-256}; any other name the one algorithm it names, or nothing.
HashAlgorithmSet GetHashAlgorithmSet(const UStringRef<UTF8>& name);
