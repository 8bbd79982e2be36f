#pragma once
// Writes PKCS#7 enveloped data as a stream: BER with indefinite lengths around the cipher text and the
// cipher text as 1024-byte chunks, so nothing beyond one chunk is held and no length is needed ahead. The
// definite-length parts (content types, version, recipient infos, content-encryption algorithm) are the
// library's DER after its data initialisation, which also draws the key and the IV and encrypts the key
// for every recipient, in stack order. The output sees one Start and one ReceiveEnd.
//
//   PKCS7Encryptor envelope;
//   DataReceiver& plain = envelope(out, recipients, EVP_aes_256_cbc());
//   plain.Start(); plain.Receive(...); plain.ReceiveEnd();
//
// A failure throws the failing call's exception and leaves a partial envelope, which the caller discards.

#include "core/DataAppender.h"
#include "crypto/AutoBIO.h"
#include "crypto/PKCS7Object.h"
#include "results/ASN1IndefiniteStringEncoder.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

class PKCS7Encryptor : public DataReceiver {
public:
    PKCS7Encryptor() = default;
    PKCS7Encryptor(const PKCS7Encryptor&) = delete;
    PKCS7Encryptor& operator=(const PKCS7Encryptor&) = delete;

    // Nothing is written yet; the stack and the cipher are borrowed until ReceiveEnd.
    DataReceiver& operator()(DataReceiver& out, STACK_OF(X509) * recipients, const EVP_CIPHER* cipher);

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    STACK_OF(X509) * m_recipients = nullptr;
    const EVP_CIPHER* m_cipher = nullptr;
    AutoPKCS7 m_envelope;
    DataReceiver* m_out = nullptr;
    DataAppender m_appender;
    ASN1IndefiniteStringEncoder m_encoder;
    AutoBIODeque m_cipherStream;
};
