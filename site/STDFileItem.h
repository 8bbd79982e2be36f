#pragma once
// STDFileItem: one file entry of a site file list, a plain value owning all its texts. Its File name is the
// entry name after the last "/" or "\"; only a "NONCLIENTFILEPATH" entry also keeps the leading part as its
// Folder path. Equality compares what identifies the content: rounded modification time, size, hashes,
// file name and folder path.
//
// The agent transform travels as its binary form (the bytes of the entry's "agent-transform" field) until
// the code that reads that form is available to this layer.

#include <cstdint>
#include <string>
#include <vector>

#include "core/ManyVersion.h"
#include "crypto/OpenSSLHashValue.h"
#include "formats/URL.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"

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
    std::string encryptedMetadata;
    uint64_t agentSize = 0;
    std::vector<OpenSSLHashValue> agentHashes;
    std::string agentTransform;  // binary form; empty for plain
    mutable bool decrypted = false;
};

bool operator==(const STDFileItem& a, const STDFileItem& b);
inline bool operator!=(const STDFileItem& a, const STDFileItem& b) { return !(a == b); }
