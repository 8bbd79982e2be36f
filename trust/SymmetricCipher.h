#pragma once
// A symmetric cipher as a stream stage (SymmetricCipher) and in one shot (Encrypt, Decrypt). The stage enciphers
// or deciphers what it receives through OpenSSL's cipher BIO and passes whole blocks on to its output; the last
// block (PKCS#7 padding) goes out at ReceiveEnd. Key and IV must have exactly the cipher's lengths:
// InvalidSymmetricKeyOrIV otherwise, before anything reaches the output.

#include <vector>

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "crypto/AutoBIO.h"
#include "text/ExceptionPL.h"

#include <openssl/evp.h>

// "Invalid symmetric key or IV size"
class InvalidSymmetricKeyOrIV : public ExceptionPL {
public:
    InvalidSymmetricKeyOrIV();
};
KIV_OPENSSL_ERROR_CLASS(BIO_set_cipherFailed);

// A cipher with its key and IV.
class SymmetricKeyAndIV {
public:
    // Random key and IV of the cipher's lengths (RAND_bytesFailed when none can be had).
    explicit SymmetricKeyAndIV(const EVP_CIPHER* cipher);
    SymmetricKeyAndIV(const EVP_CIPHER* cipher, std::vector<unsigned char> key, std::vector<unsigned char> iv);

    const EVP_CIPHER* cipher;  // not owned
    std::vector<unsigned char> key;
    std::vector<unsigned char> iv;
};

class SymmetricCipher : public DataReceiver {
public:
    enum EncryptOrDecrypt : int32_t { Encrypt = 0, Decrypt = 1 };

    SymmetricCipher() = default;
    SymmetricCipher(const SymmetricCipher&) = delete;
    SymmetricCipher& operator=(const SymmetricCipher&) = delete;

    ~SymmetricCipher() override = default;
    // A new chain (cipher BIO in front of a BIO writing to the output), then the output's Start.
    void Start() override;
    // BIOWriteFailed when the cipher BIO takes nothing.
    void Receive(ConstData data) override;
    using DataReceiver::Receive;
    // Finishes the last block (FlushBIOFailed for bad padding after deciphering), then the output's ReceiveEnd.
    void ReceiveEnd() override;
    // Binds the output, cipher, copies of key and IV and the mode; returns the stage to feed.
    DataReceiver& operator()(DataReceiver& output, const EVP_CIPHER* cipher, const std::vector<unsigned char>& key,
                             const std::vector<unsigned char>& iv, EncryptOrDecrypt mode);

private:
    DataReceiver* m_output = nullptr;
    const EVP_CIPHER* m_cipher = nullptr;
    std::vector<unsigned char> m_key;
    std::vector<unsigned char> m_iv;
    EncryptOrDecrypt m_mode = Encrypt;
    AutoBIODeque m_chain;
};

// The whole data enciphered or deciphered with the holder's cipher, key and IV.
std::vector<unsigned char> Encrypt(ConstData data, const SymmetricKeyAndIV& keyAndIV);
std::vector<unsigned char> Decrypt(ConstData data, const SymmetricKeyAndIV& keyAndIV);
