#include "trust/SymmetricCipher.h"

#include "core/StartReceiveAndEnd.h"
#include "core/VectorAppender.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/SecureRandom.h"
#include "crypto/StreamBIO.h"

InvalidSymmetricKeyOrIV::InvalidSymmetricKeyOrIV() : ExceptionPL(U8("Invalid symmetric key or IV size")) {}

SymmetricKeyAndIV::SymmetricKeyAndIV(const EVP_CIPHER* cipher)
    : cipher(cipher),
      key(SecureRandomBytes(static_cast<unsigned>(KIV_CRYPTO(EVP_CIPHER_key_length)(cipher)))),
      iv(SecureRandomBytes(static_cast<unsigned>(KIV_CRYPTO(EVP_CIPHER_iv_length)(cipher))))
{
}

SymmetricKeyAndIV::SymmetricKeyAndIV(const EVP_CIPHER* cipher, std::vector<unsigned char> key,
                                     std::vector<unsigned char> iv)
    : cipher(cipher), key(std::move(key)), iv(std::move(iv))
{
}

DataReceiver& SymmetricCipher::operator()(DataReceiver& output, const EVP_CIPHER* cipher,
                                          const std::vector<unsigned char>& key,
                                          const std::vector<unsigned char>& iv, EncryptOrDecrypt mode)
{
    m_output = &output;
    m_cipher = cipher;
    m_key = key;
    m_iv = iv;
    m_mode = mode;
    return *this;
}

void SymmetricCipher::Start()
{
    // The library reads exactly its own lengths from these buffers: shorter ones would be overread.
    if (m_cipher == nullptr || m_output == nullptr ||
        m_key.size() != static_cast<size_t>(KIV_CRYPTO(EVP_CIPHER_key_length)(m_cipher)) ||
        m_iv.size() != static_cast<size_t>(KIV_CRYPTO(EVP_CIPHER_iv_length)(m_cipher))) {
        throw InvalidSymmetricKeyOrIV();
    }
    AutoBIO writer = NewWritingBIO(*m_output);
    AutoBIO cipher = NewBIO(KIV_CRYPTO(BIO_f_cipher)());
    if (KIV_CRYPTO(BIO_set_cipher)(cipher, m_cipher, m_key.data(), m_iv.data(), m_mode == Encrypt ? 1 : 0) <= 0) {
        throw BIO_set_cipherFailed();
    }
    m_chain = AutoBIODeque(std::move(cipher));
    m_chain.PushBack(std::move(writer));
    m_output->Start();
}

void SymmetricCipher::Receive(ConstData data)
{
    m_chain.Head() << data;
}

void SymmetricCipher::ReceiveEnd()
{
    FlushBIO(m_chain.Head());
    m_output->ReceiveEnd();
}

namespace {

std::vector<unsigned char> Run(ConstData data, const SymmetricKeyAndIV& keyAndIV, SymmetricCipher::EncryptOrDecrypt mode)
{
    std::vector<unsigned char> result;
    VectorAppender appender;
    appender(result);
    SymmetricCipher cipher;
    StartReceiveAndEnd(cipher(appender, keyAndIV.cipher, keyAndIV.key, keyAndIV.iv, mode), data);
    return result;
}

}  // namespace

std::vector<unsigned char> Encrypt(ConstData data, const SymmetricKeyAndIV& keyAndIV)
{
    return Run(data, keyAndIV, SymmetricCipher::Encrypt);
}

std::vector<unsigned char> Decrypt(ConstData data, const SymmetricKeyAndIV& keyAndIV)
{
    return Run(data, keyAndIV, SymmetricCipher::Decrypt);
}
