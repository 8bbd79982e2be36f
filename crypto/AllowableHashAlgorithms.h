#pragma once
// The process-wide allow-lists of digest algorithms, one for downloads and one for signatures, installed
// from the deployment masthead; both start as "sha256", "sha1". Readers work on copies taken under the
// class's lock, so a concurrent SetAlgorithms never changes a list under them.

#include "core/NullOr.h"
#include "crypto/HashAlgorithms.h"
#include "crypto/OpenSSLHashValue.h"

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

class AllowableHashAlgorithms {
public:
    static AllowableHashAlgorithms& The();

    // Replaces the list's content with "sha256", "sha1".
    static void PushDefaultAllowed(HashAlgorithms& list);

    // Replaces both lists with the names of the arguments that IsValidHashAlgorithm accepts, in order;
    // other names are dropped silently.
    void SetAlgorithms(const HashAlgorithms& download, const HashAlgorithms& signature);
    HashAlgorithms GetDownloadAlgorithms() const;
    HashAlgorithms GetSignatureAlgorithms() const;

    // By text, ignoring case.
    bool IsDownloadAlgorithm(const UStringRef<UTF8>& name) const;
    bool IsSignatureAlgorithm(const UStringRef<UTF8>& name) const;
    // With the value's canonical name (InvalidHashAlgorithmNID for a value without an algorithm).
    bool IsDownloadAlgorithm(const OpenSSLHashValue& value) const;
    bool IsSignatureAlgorithm(const OpenSSLHashValue& value) const;

    // Known both to the crypto library (by name) and to the system's table.
    static bool IsValidHashAlgorithm(const UStringRef<UTF8>& name);
    // The first position whose entry equals the name ignoring case.
    static bool IsInWhiteList(const HashAlgorithms& list, const UStringRef<UTF8>& name, uint32_t& position);
    // The name is the text before the first ":" (trimmed, non-empty). True, storing its position, when it is
    // in the list, valid, and its position improves on the stored one: smaller when stronger is asked for,
    // equal or larger otherwise.
    static bool UseThisHash(const HashAlgorithms& list, const UStringRef<UTF8>& text, bool stronger,
                            uint32_t& position);
    // The first value, walking the list in order and the values in order within one entry, whose canonical
    // name equals a valid entry; null when there is none.
    static const OpenSSLHashValue* ChooseBestHash(const HashAlgorithms& list,
                                                  const std::vector<OpenSSLHashValue>& values);
    // The first (last) valid entry in its own spelling, "sha1" when there is none.
    static CopiedUString<UTF8> StrongestHashAlgorithmFromList(const HashAlgorithms& list);
    static CopiedUString<UTF8> WeakestHashAlgorithmFromList(const HashAlgorithms& list);

    AllowableHashAlgorithms(const AllowableHashAlgorithms&) = delete;
    AllowableHashAlgorithms& operator=(const AllowableHashAlgorithms&) = delete;

private:
    AllowableHashAlgorithms();
    HashAlgorithms m_download;
    HashAlgorithms m_signature;
};

bool IsSHA1(const OpenSSLHashValue& value);
bool IsSHA256(const OpenSSLHashValue& value);
bool IsSHA1(const NullOr<OpenSSLHashValue>& value);
bool IsSHA256(const NullOr<OpenSSLHashValue>& value);

// The digest of the value's algorithm when that algorithm is on the download (signature) allow-list.
const EVP_MD* GetDownloadMD(const OpenSSLHashValue& value);
const EVP_MD* GetSignatureMD(const OpenSSLHashValue& value);
// The digest of the first entry of the download (signature) allow-list, null when it is empty.
const EVP_MD* GetBestDownloadMD();
const EVP_MD* GetBestSignatureMD();
