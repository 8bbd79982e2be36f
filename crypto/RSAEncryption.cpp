/*
 * Both functions take their own reference to the RSA key, then walk the input in fixed steps. For
 * each step the output grows by one modulus size, the library writes there, and the output is
 * trimmed to the count it returns. Decryption cuts at every k bytes from the start, so its input
 * has to begin at a block boundary.
 */
#include "crypto/RSAEncryption.h"

#include "crypto/CryptoFunctions.h"

#include <algorithm>

namespace {

constexpr unsigned kOAEPOverhead = 42;

class RSAReference {
public:
    explicit RSAReference(EVP_PKEY* key) : m_rsa(key != nullptr ? KIV_CRYPTO(EVP_PKEY_get1_RSA)(key) : nullptr)
    {
        // Drops the error that EVP_PKEY_get1_RSA queues for a key of another type, so that a later
        // OpenSSL failure does not report it.
        if (m_rsa == nullptr)
            KIV_CRYPTO(ERR_clear_error)();
    }
    ~RSAReference()
    {
        if (m_rsa != nullptr)
            KIV_CRYPTO(RSA_free)(m_rsa);
    }
    // A copy would free the one reference twice.
    RSAReference(const RSAReference&) = delete;
    RSAReference& operator=(const RSAReference&) = delete;
    RSA* Get() const { return m_rsa; }

private:
    RSA* m_rsa;
};

} // namespace

void RSAEncryptWithPublicKey(ConstData input, std::vector<unsigned char>& output, EVP_PKEY* key)
{
    RSAReference rsa(key);
    if (rsa.Get() == nullptr)
        throw NotAnRSAPublicKey();
    const int size = KIV_CRYPTO(RSA_size)(rsa.Get());
    if (input.IsEmpty())
        return;
    // At 42 blockInput would be 0 and the loop endless; below 42 the subtraction would wrap.
    if (size <= static_cast<int>(kOAEPOverhead))
        throw RSAEncryptInputTooLong();
    const unsigned k = static_cast<unsigned>(size);
    const unsigned blockInput = k - kOAEPOverhead;
    // With a 2048-bit key k is 256 and blockInput 214: 500 bytes go as 214, 214 and 72 and give
    // 768.
    for (unsigned offset = 0; offset < input.Length(); offset += blockInput) {
        const unsigned length = std::min(blockInput, input.Length() - offset);
        const std::size_t at = output.size();
        output.resize(at + k);
        const int n = KIV_CRYPTO(RSA_public_encrypt)(static_cast<int>(length), input.Start() + offset,
                                                     output.data() + at, rsa.Get(), RSA_PKCS1_OAEP_PADDING);
        if (n < 0) {
            output.resize(at);
            throw RSA_public_encrypt_failed();
        }
        output.resize(at + static_cast<unsigned>(n));
    }
}

void RSADecryptWithPrivateKey(ConstData input, std::vector<unsigned char>& output, EVP_PKEY* key)
{
    RSAReference rsa(key);
    if (rsa.Get() == nullptr)
        throw NotAnRSAPrivateKey();
    const unsigned k = static_cast<unsigned>(KIV_CRYPTO(RSA_size)(rsa.Get()));
    // A zero k would never move the offset on.
    if (input.IsEmpty() || k == 0)
        return;
    for (unsigned offset = 0; offset < input.Length(); offset += k) {
        const unsigned length = std::min(k, input.Length() - offset);
        const std::size_t at = output.size();
        output.resize(at + k);
        const int n = KIV_CRYPTO(RSA_private_decrypt)(static_cast<int>(length), input.Start() + offset,
                                                      output.data() + at, rsa.Get(), RSA_PKCS1_OAEP_PADDING);
        if (n < 0) {
            output.resize(at);
            throw RSA_private_decrypt_failed();
        }
        output.resize(at + static_cast<unsigned>(n));
    }
}
