#pragma once
// Key pairs and public keys (AutoEVP_PKEY): RSA key generation, PEM reading and writing of private keys
// (PKCS#8, with or without a pass phrase) and public keys, and the protected private-key files of the system.
// Every function takes a BIO the caller made, except the two file functions.

#include "core/ConstData.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"
#include "platform/FileLocation.h"
#include "text/UStringRef.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

KIV_OPENSSL_ERROR_CLASS(CreateEmptyPublicKeyFailed);
KIV_OPENSSL_ERROR_CLASS(ReadPrivateKeyFailed);
// The earliest queued error was the FIPS digest initialisation refusing a disabled digest.
class DisabledForFIPSReadFailed : public ReadPrivateKeyFailed {};
KIV_OPENSSL_ERROR_CLASS(WritePrivateKeyFailed);
KIV_OPENSSL_ERROR_CLASS(CreatePrivateKeyFailed);
KIV_OPENSSL_ERROR_CLASS(PEMReadPublicKeyFailed);
KIV_OPENSSL_ERROR_CLASS(PEMWritePublicKeyFailed);
KIV_OPENSSL_ERROR_CLASS(DuplicatePrivateKey_Failed);

class AutoEVP_PKEY : public OpenSSLHolder<AutoEVP_PKEY, EVP_PKEY> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeEVP_PKEY(EVP_PKEY* key) noexcept;
    static void Dispose(EVP_PKEY* key) noexcept { DisposeEVP_PKEY(key); }
};

AutoEVP_PKEY CreateEmptyPublicKey();
// The certificate's public key with a reference of its own; empty when it has none.
AutoEVP_PKEY GetPublicKey(X509* certificate);

// An empty pass phrase means none; a pass phrase longer than the library's buffer counts as none.
AutoEVP_PKEY ReadPrivateKey(BIO* bio, ConstData passPhrase);
AutoEVP_PKEY ReadPrivateKey(BIO* bio, const UStringRef<UTF8>& passPhrase);
// PKCS#8 PEM; unencrypted when the cipher is null, else encrypted under the pass phrase with the cipher.
void WritePrivateKey(BIO* bio, EVP_PKEY* key, const EVP_CIPHER* cipher, const UStringRef<UTF8>& passPhrase);
// A new RSA key pair with public exponent 65537.
AutoEVP_PKEY CreatePrivateKey(unsigned long modulusBits);
AutoEVP_PKEY PEMReadPublicKey(BIO* bio);
void PEMWritePublicKey(BIO* bio, EVP_PKEY* key);
// An independent copy; an empty holder for null.
AutoEVP_PKEY DuplicatePrivateKey(EVP_PKEY* key);

// Replaces the target whole with a PEM file holding the key as unencrypted PKCS#8. The new file is made
// beside the target, readable and writable by its owner only from its creation, and moved over the target
// once complete; on any failure it is removed and the target is unchanged. The flag changes nothing.
void WriteSecurePrivateKey(EVP_PKEY* key, const FileLocation& target, bool flag);
// The key of such a file. An empty file throws NewBIOFailed; a missing one the file error of reading.
AutoEVP_PKEY ReadSecurePrivateKey(const FileLocation& location, bool flag);
