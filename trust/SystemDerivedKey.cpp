#include "trust/SystemDerivedKey.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "core/Base64Decoder.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/SecureRandom.h"
#include "platform/Base64Encoder.h"
#include "text/Local8Bit.h"
#include "text/MakeUString.h"
#include "trust/IVHistory.h"
#include "trust/SystemDerivedSources.h"
#include "trust/Utf8Bytes.h"

namespace {

// Marks a decryption under the right key and IV; the same in every component that shares the secrets.
constexpr char kCheckText[4] = {'K', 'I', 'V', 's'};
constexpr unsigned kSaltBytes = 9;
constexpr unsigned kSaltTextLength = 12;

std::vector<unsigned char> FirstBytesOfSHA512(const std::string& material, size_t count)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (KIV_CRYPTO(EVP_Digest)(material.data(), material.size(), digest, &length, KIV_CRYPTO(EVP_sha512)(), nullptr) != 1 ||
        length < count) {
        throw EVP_DigestFailed();
    }
    return std::vector<unsigned char>(digest, digest + count);
}

}  // namespace

ComputerName::ComputerName()
{
    char buffer[1024] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return;
    const size_t length = ::strnlen(buffer, sizeof buffer - 1);
    try {
        CopiedUString<UTF8>::operator=(UnixPlatform::ToUTF8(UStringRef<Local8Bit>(buffer, buffer + length)));
    } catch (...) {
        // A name without a UTF-8 form counts as no name.
    }
}

SystemDerivedKeyEncryptor& SystemDerivedKeyEncryptor::The()
{
    static SystemDerivedKeyEncryptor instance;
    return instance;
}

SystemDerivedKeyEncryptor::SystemDerivedKeyEncryptor() : m_keyAndIV(KIV_CRYPTO(EVP_aes_256_cbc)())
{
    const AutoUString<UTF8> salt = GetSalt();
    const AutoUString<UTF8> keyBase = GetKeyBase();
    const AutoUString<UTF8> ivBase = GetIVBase();
    CreateSystemDerivedKey(salt.Ref(), keyBase.Ref(), ivBase.Ref());
}

SystemDerivedKeyEncryptor::SystemDerivedKeyEncryptor(const UStringRef<UTF8>& ivBase)
    : m_keyAndIV(KIV_CRYPTO(EVP_aes_256_cbc)()), m_ivBase(ivBase)
{
    const AutoUString<UTF8> salt = GetSalt();
    const AutoUString<UTF8> keyBase = GetKeyBase();
    const AutoUString<UTF8> current = GetIVBase();
    CreateSystemDerivedKey(salt.Ref(), keyBase.Ref(), current.Ref());
}

SystemDerivedKeyEncryptor::SystemDerivedKeyEncryptor(const UStringRef<UTF8>& salt, const UStringRef<UTF8>& keyBase,
                                                     const UStringRef<UTF8>& ivBase)
    : m_keyAndIV(KIV_CRYPTO(EVP_aes_256_cbc)())
{
    CreateSystemDerivedKey(salt, keyBase, ivBase);
}

void SystemDerivedKeyEncryptor::CreateSystemDerivedKey(const UStringRef<UTF8>& salt, const UStringRef<UTF8>& keyBase,
                                                       const UStringRef<UTF8>& ivBase)
{
    if (m_ivBase.SizeInUnits() == 0) m_ivBase = ivBase;
    m_ivBase += salt;
    m_keyAndIV.key = FirstBytesOfSHA512(MakeString(BytesOf(keyBase)) + MakeString(BytesOf(salt)), 32);
    m_keyAndIV.iv = FirstBytesOfSHA512(MakeString(BytesOf(m_ivBase.Ref())), 16);
}

AutoUString<UTF8> SystemDerivedKeyEncryptor::EncryptUString(const UStringRef<UTF8>& text)
{
    return EncryptUString(text, m_keyAndIV);
}

AutoUString<UTF8> SystemDerivedKeyEncryptor::DecryptUString(const UStringRef<UTF8>& text)
{
    try {
        return DecryptUString(text, m_keyAndIV);
    } catch (const OpenSSLError&) {
        const std::exception_ptr first = std::current_exception();
        for (const IVHistory& record : GetIVHistory()) {
            SystemDerivedKeyEncryptor earlier(record.ivBase.Ref());
            try {
                return DecryptUString(text, earlier.m_keyAndIV);
            } catch (const OpenSSLError&) {
                // Not made under this host name: try the next one.
            }
        }
        std::rethrow_exception(first);
    }
}

AutoUString<UTF8> SystemDerivedKeyEncryptor::GetSalt() const { return UnixPlatform::GetSystemDerivedSalt(); }

AutoUString<UTF8> SystemDerivedKeyEncryptor::GetKeyBase() const { return UnixPlatform::GetSystemDerivedKeyBase(); }

AutoUString<UTF8> SystemDerivedKeyEncryptor::GetIVBase() const { return UnixPlatform::GetSystemDerivedIVBase(); }

AutoUString<UTF8> SystemDerivedKeyEncryptor::EncryptUString(const UStringRef<UTF8>& text,
                                                            const SymmetricKeyAndIV& keyAndIV)
{
    const std::vector<unsigned char> salt = SecureRandomBytes(kSaltBytes);
    std::string plain(kCheckText, sizeof kCheckText);
    plain += Base64Encode(ConstData(salt.data(), salt.size()));
    plain += MakeString(BytesOf(text));
    const std::vector<unsigned char> cipher = Encrypt(ConstData(plain.data(), plain.size()), keyAndIV);
    return UTF8FromBytes(Base64Encode(ConstData(cipher.data(), cipher.size())));
}

AutoUString<UTF8> SystemDerivedKeyEncryptor::DecryptUString(const UStringRef<UTF8>& text,
                                                            const SymmetricKeyAndIV& keyAndIV)
{
    const std::vector<unsigned char> cipher = Base64Decode(ConstData(text.begin(), text.SizeInUnits()));
    const std::vector<unsigned char> plain = Decrypt(ConstData(cipher.data(), cipher.size()), keyAndIV);
    if (plain.size() < sizeof kCheckText) throw NoPrefixInDecryptedString();
    if (plain.size() < sizeof kCheckText + kSaltTextLength) throw DecryptedStringHasNoSaltAndPrefix();
    if (std::memcmp(plain.data(), kCheckText, sizeof kCheckText) != 0) throw PlainTextPrefixDoesNotMatch();
    const size_t skipped = sizeof kCheckText + kSaltTextLength;
    return UTF8FromBytes(plain.data() + skipped, plain.size() - skipped);
}
