#pragma once
// STDFileItem: one file entry of a site file list, a plain value owning all its texts. Its File name is the
// entry name after the last "/" or "\"; only a "NONCLIENTFILEPATH" entry also keeps the leading part as its
// Folder path. Equality compares what identifies the content: rounded modification time, size, hashes,
// file name and folder path.
//
// Decrypt replaces the encrypted metadata by the agent fields it holds; those fields are the entry's cached
// view of its own metadata and so change under const.

#include <cstdint>
#include <string>
#include <vector>

#include "core/ManyVersion.h"
#include "crypto/OpenSSLHashValue.h"
#include <openssl/evp.h>
#include "formats/URL.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"
#include "trust/STDFileTransform.h"

class STDFileItem {
public:
    static UStringRef<UTF8> ClientFileType();          // "FILE"
    static UStringRef<UTF8> NonClientFileType();       // "NONCLIENTFILE"
    static UStringRef<UTF8> NonClientFilePathType();   // "NONCLIENTFILEPATH"

    STDFileItem() = default;
    STDFileItem(const UStringRef<UTF8>& type, const URL& url, const UStringRef<UTF8>& name, const Instant& modified,
                uint64_t size, const std::vector<OpenSSLHashValue>& hashes, ConstManyVersionRef creationVersions,
                ConstManyVersionRef modificationVersions, const UStringRef<UTF8>& haURLName);
    // An entry for a local file: type "FILE", a file URL of the location, no hashes.
    STDFileItem(const FileLocation& location, const UStringRef<UTF8>& name, const Instant& modified, uint64_t size,
                ConstManyVersionRef creationVersions, ConstManyVersionRef modificationVersions);

    void ParseNameForPath(const UStringRef<UTF8>& name);
    // Folder path and file name for a "NONCLIENTFILEPATH" entry, the file name alone otherwise.
    AutoUString<UTF8> FilePath() const;
    void ClearAgentTransform();
    // Nothing without encrypted metadata; otherwise RSA-decrypts it with the key and reads the record into
    // the agent fields. On failure the encrypted metadata stays.
    void Decrypt(EVP_PKEY* key) const;
    bool IsClientFile() const;

    CopiedUString<UTF8> type;
    CopiedUString<UTF8> folderPath;
    CopiedUString<UTF8> haURLName;
    FileName fileName;
    Instant modified;
    URL url;
    uint64_t size = 0;
    std::vector<OpenSSLHashValue> hashes;
    ManyVersion creationVersions;
    ManyVersion modificationVersions;
    mutable std::string encryptedMetadata;
    mutable uint64_t agentSize = 0;
    mutable std::vector<OpenSSLHashValue> agentHashes;
    mutable STDFileTransform agentTransform;
    mutable bool decrypted = false;
};

bool operator==(const STDFileItem& a, const STDFileItem& b);
inline bool operator!=(const STDFileItem& a, const STDFileItem& b) { return !(a == b); }
