#pragma once
// Keys, certificates and certificate requests as PEM text in memory, and private-key files under a
// password (PKCS#8, AES-256-CBC). Text is taken as bytes and returned as bytes. Readers throw the crypto
// layer's exception when the text holds no object of their kind; nothing returns an empty object.

#include "core/ConstData.h"
#include "crypto/Keys.h"
#include "crypto/OpenSSLError.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509Request.h"
#include "crypto/X509Stack.h"
#include "platform/FileLocation.h"
#include "text/UStringRef.h"

#include <openssl/bio.h>

#include <string>
#include <utility>

KIV_OPENSSL_ERROR_CLASS(PEMWriteX509_REQ_Failed);

// The key as unencrypted PKCS#8 PEM, and back.
std::string WritePrivateKeyString(EVP_PKEY* key);
AutoEVP_PKEY ReadPrivateKeyString(ConstData text);
// The file's PEM private key under the password's UTF-8 bytes or, failing that, its local 8-bit bytes.
AutoEVP_PKEY ReadEVP_PKEY(const FileLocation& file, const UStringRef<UTF8>& password);
// Replaces the file whole (owner-only, moved into place once complete) with the key encrypted under the
// password.
void WritePrivateKey(EVP_PKEY* key, const FileLocation& file, const UStringRef<UTF8>& password);

std::string PEMWritePublicKeyString(EVP_PKEY* key);
AutoEVP_PKEY PEMReadPublicKeyString(ConstData text);
std::string PEMWriteX509String(X509* certificate);
// The library's text dump of the certificate followed by its PEM.
std::string PEMWriteX509WithTextString(X509* certificate);

// First and end index: a negative first counts as 0, a negative end is the end of the stack, and any end
// is limited to the number of certificates.
using X509StackRange = std::pair<int, int>;
using X509Writer = void (*)(BIO* bio, X509* certificate);
// The certificates of the range, each followed by one LF.
void PEMWriteX509Stack(BIO* bio, STACK_OF(X509) * certificates, X509Writer writer, X509StackRange range);
std::string PEMWriteX509StackString(STACK_OF(X509) * certificates, X509Writer writer, X509StackRange range);
std::string PEMWriteX509StackString(STACK_OF(X509) * certificates, X509StackRange range);
std::string PEMWriteX509WithTextString(STACK_OF(X509) * certificates, X509StackRange range);
AutoX509Stack PEMReadMultipleX509FromString(ConstData text);
AutoX509 PEMReadX509String(ConstData text);

std::string PEMWriteX509_REQString(X509_REQ* request);
AutoX509_REQ PEMReadX509_REQString(ConstData text);
