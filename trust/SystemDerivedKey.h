#pragma once
// The key that protects stored secrets, derived on this machine and never stored: key = the first 32 bytes of
// SHA-512(key base + salt), IV = the first 16 bytes of SHA-512(IV base + salt), AES-256-CBC. The key base is a
// random machine secret in a root-only file, the salt comes from the id files, the IV base is the host name
// (trust/SystemDerivedSources.h). Encrypted text: base64 of the ciphertext of check text (4 bytes), a
// per-value salt (base64 of 9 random bytes) and the secret; no IV or header is stored with it.
//
// Values made under an earlier host name decrypt through the IV history (trust/IVHistory.h): the instance's
// DecryptUString tries the recorded IV bases after its own.

#include "crypto/OpenSSLError.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"
#include "trust/SymmetricCipher.h"

KIV_OPENSSL_ERROR_CLASS(NoPrefixInDecryptedString);
KIV_OPENSSL_ERROR_CLASS(DecryptedStringHasNoSaltAndPrefix);
KIV_OPENSSL_ERROR_CLASS(PlainTextPrefixDoesNotMatch);
KIV_OPENSSL_ERROR_CLASS(EVP_DigestFailed);

// The machine's host name (gethostname, local 8-bit converted to UTF-8); empty when it cannot be had.
class ComputerName : public CopiedUString<UTF8> {
public:
    ComputerName();
};

class SystemDerivedKeyEncryptor {
public:
    // The process-wide instance, derived on first use and kept for the whole process.
    static SystemDerivedKeyEncryptor& The();

    // From the machine's key base, salt and current host name (recorded in the IV history).
    SystemDerivedKeyEncryptor();
    // With another IV base in place of the host name; the current host name is still recorded.
    explicit SystemDerivedKeyEncryptor(const UStringRef<UTF8>& ivBase);
    // From exactly these texts; nothing on disk is read or written.
    SystemDerivedKeyEncryptor(const UStringRef<UTF8>& salt, const UStringRef<UTF8>& keyBase,
                              const UStringRef<UTF8>& ivBase);
    virtual ~SystemDerivedKeyEncryptor() = default;

    virtual AutoUString<UTF8> EncryptUString(const UStringRef<UTF8>& text);
    // With the instance's key and IV, then with each IV base of the history; the first error when none fits.
    virtual AutoUString<UTF8> DecryptUString(const UStringRef<UTF8>& text);
    virtual AutoUString<UTF8> GetSalt() const;
    virtual AutoUString<UTF8> GetKeyBase() const;
    virtual AutoUString<UTF8> GetIVBase() const;

    static AutoUString<UTF8> EncryptUString(const UStringRef<UTF8>& text, const SymmetricKeyAndIV& keyAndIV);
    // OpenSSLError subclasses for every failure: a bad final block, a short or foreign plain text.
    static AutoUString<UTF8> DecryptUString(const UStringRef<UTF8>& text, const SymmetricKeyAndIV& keyAndIV);

    void CreateSystemDerivedKey(const UStringRef<UTF8>& salt, const UStringRef<UTF8>& keyBase,
                                const UStringRef<UTF8>& ivBase);

    const SymmetricKeyAndIV& KeyAndIV() const { return m_keyAndIV; }

private:
    SymmetricKeyAndIV m_keyAndIV;
    CopiedUString<UTF8> m_ivBase;
};
