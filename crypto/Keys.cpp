/*
 * Wraps the library's key functions so that a resulting key is owned by an AutoEVP_PKEY and a
 * failed read, write or generation throws the class of that operation. The two file functions
 * build on the BIO ones: writing collects the PEM text in a SecretBytes buffer before the target
 * is touched, and reading loads the whole file into such a buffer before parsing it.
 */
#include "crypto/Keys.h"

#include "core/VectorAppender.h"
#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/StreamBIO.h"
#include "platform/DurableWrite.h"
#include "platform/FileOperations.h"
#include "platform/FileReading.h"
#include "platform/FileWriting.h"
#include "platform/TemporaryFiles.h"

#include <cstring>
#include <vector>

void AutoEVP_PKEY::DisposeEVP_PKEY(EVP_PKEY* key) noexcept
{
    if (key != nullptr)
        KIV_CRYPTO(EVP_PKEY_free)(key);
}

AutoEVP_PKEY CreateEmptyPublicKey()
{
    AutoEVP_PKEY key(KIV_CRYPTO(EVP_PKEY_new)());
    if (!key)
        throw CreateEmptyPublicKeyFailed();
    return key;
}

AutoEVP_PKEY GetPublicKey(X509* certificate)
{
    // A null certificate and one whose key the library cannot extract both give an empty holder,
    // not an exception, so callers test the result.
    if (certificate == nullptr)
        return AutoEVP_PKEY();
    return AutoEVP_PKEY(KIV_CRYPTO(X509_get_pubkey)(certificate));
}

namespace {

// The library's pass-phrase request: the pass phrase comes through the user-data pointer, so concurrent reads
// share nothing.
int PassPhraseCallback(char* buffer, int size, int /*writing*/, void* userData)
{
    const ConstData& passPhrase = *static_cast<const ConstData*>(userData);
    const unsigned length = passPhrase.Length();
    // Returning 0 tells the library there is no pass phrase. A phrase of 1025 bytes for a buffer
    // of 1024 is refused, not cut short. The negative test must precede the cast, which would turn
    // -1 into a huge size.
    if (size < 0 || static_cast<unsigned>(size) < length || length == 0)
        return 0;
    std::memcpy(buffer, passPhrase.Start(), length);
    // The library goes by this length, so no terminator is copied.
    return static_cast<int>(length);
}

constexpr unsigned long kFipsDigestInitFunction = 168;
constexpr unsigned long kFipsDisabledDigestReason = 163;

} // namespace

AutoEVP_PKEY ReadPrivateKey(BIO* bio, ConstData passPhrase)
{
    // Passing the address of a parameter works because the library calls back only during this
    // call. For an unencrypted key the callback is not used.
    AutoEVP_PKEY key(KIV_CRYPTO(PEM_read_bio_PrivateKey)(bio, nullptr, &PassPhraseCallback, &passPhrase));
    if (!key) {
        // Peeking leaves the error in the queue.
        const unsigned long code = KIV_CRYPTO(ERR_peek_error)();
        // The low 12 bits of the code hold the reason and the next 12 the function, so function
        // 168 with reason 163 reads 0x0A80A3 in the low 24 bits. The library number above them is
        // not compared.
        if (((code >> 12) & 0xFFFu) == kFipsDigestInitFunction && (code & 0xFFFu) == kFipsDisabledDigestReason)
            throw DisabledForFIPSReadFailed();
        throw ReadPrivateKeyFailed();
    }
    return key;
}

AutoEVP_PKEY ReadPrivateKey(BIO* bio, const UStringRef<UTF8>& passPhrase)
{
    return ReadPrivateKey(bio, ConstData(passPhrase.begin(), passPhrase.SizeInBytes()));
}

void WritePrivateKey(BIO* bio, EVP_PKEY* key, const EVP_CIPHER* cipher, const UStringRef<UTF8>& passPhrase)
{
    char* phrase = const_cast<char*>(reinterpret_cast<const char*>(passPhrase.begin()));
    const int length = static_cast<int>(passPhrase.SizeInBytes());
    // The phrase goes in with an explicit length, so it needs no terminator; an empty one is
    // passed as null.
    if (KIV_CRYPTO(PEM_write_bio_PKCS8PrivateKey)(bio, key, cipher, length != 0 ? phrase : nullptr, length,
                                                  nullptr, nullptr) != 1)
        throw WritePrivateKeyFailed();
}

AutoEVP_PKEY CreatePrivateKey(unsigned long modulusBits)
{
    AutoEVP_PKEY key = CreateEmptyPublicKey();
    RSA* rsa = KIV_CRYPTO(RSA_generate_key)(static_cast<int>(modulusBits), 0x10001UL, nullptr, nullptr);
    // A successful assign hands the RSA object to the key, which then frees it. Until then it
    // belongs to this function, hence the manual free on failure only.
    if (rsa == nullptr || KIV_CRYPTO(EVP_PKEY_assign)(key, EVP_PKEY_RSA, rsa) == 0) {
        if (rsa != nullptr)
            KIV_CRYPTO(RSA_free)(rsa);
        throw CreatePrivateKeyFailed();
    }
    return key;
}

AutoEVP_PKEY PEMReadPublicKey(BIO* bio)
{
    AutoEVP_PKEY key(KIV_CRYPTO(PEM_read_bio_PUBKEY)(bio, nullptr, nullptr, nullptr));
    if (!key)
        throw PEMReadPublicKeyFailed();
    return key;
}

void PEMWritePublicKey(BIO* bio, EVP_PKEY* key)
{
    if (KIV_CRYPTO(PEM_write_bio_PUBKEY)(bio, key) == 0)
        throw PEMWritePublicKeyFailed();
}

AutoEVP_PKEY DuplicatePrivateKey(EVP_PKEY* key)
{
    if (key == nullptr)
        return AutoEVP_PKEY();
    // Starting from null makes the library allocate the buffer, which this function must then
    // free.
    unsigned char* der = nullptr;
    const int length = KIV_CRYPTO(i2d_PrivateKey)(key, &der);
    if (length <= 0 || der == nullptr)
        throw DuplicatePrivateKey_Failed();
    // Decoding advances the pointer it is given, so a separate cursor keeps der at the start of
    // the buffer for the wipe and the free.
    const unsigned char* cursor = der;
    AutoEVP_PKEY copy(KIV_CRYPTO(d2i_AutoPrivateKey)(nullptr, &cursor, length));
    // Wiping and freeing come before the check of the copy, so the unencrypted key bytes do not
    // linger when decoding fails either.
    KIV_CRYPTO(OPENSSL_cleanse)(der, static_cast<size_t>(length));
    KIV_CRYPTO(CRYPTO_free)(der, __FILE__, __LINE__);
    if (!copy)
        throw DuplicatePrivateKey_Failed();
    return copy;
}

void WriteSecurePrivateKey(EVP_PKEY* key, const FileLocation& target, bool /*flag*/)
{
    SecretBytes pem;
    {
        // The inner block destroys the BIO and the appender before the collected bytes are used.
        VectorAppender appender;
        appender(pem.bytes);
        AutoBIO bio = NewWritingBIO(appender);
        WritePrivateKey(bio, key, nullptr, UStringRef<UTF8>());
    }
    // Owner-only from its creation, so a key is never readable by others, not even for a moment.
    ReplaceSecretFileWhole(target, pem);
}

AutoEVP_PKEY ReadSecurePrivateKey(const FileLocation& location, bool /*flag*/)
{
    SecretBytes pem;
    VectorAppender appender;
    appender(pem.bytes);
    ReadFile(location, appender, 0, nullptr);
    // An empty file has no bytes to read a key from (NewBIOFailed), not a key the library cannot parse.
    AutoBIO bio = NewBIO(pem.bytes.empty() ? ConstData() : pem.Data());
    // With an empty phrase the callback returns 0, so an encrypted key in the file ends in
    // ReadPrivateKeyFailed instead of a prompt.
    return ReadPrivateKey(bio, ConstData());
}
