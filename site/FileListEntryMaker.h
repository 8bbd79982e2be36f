#pragma once
// FileListEntryMaker: reads the field block of one entry part of a site file list ("type", "name",
// "modified", "url", "size", "sha1", "hashinfo", ...) and delivers the finished STDFileItem to the bound
// receiver. An entry without "type", "name", "modified" or a URL is dropped silently. Lines after the
// field block are ignored.

#include <cstdint>
#include <string>
#include <vector>

#include "core/ManyVersion.h"
#include "core/ManyVersion.h"
#include "core/Uint64Maker.h"
#include "crypto/OpenSSLHashValue.h"
#include "formats/MessageMaker.h"
#include "formats/MessageReceiver.h"
#include "site/FieldValueCollector.h"
#include "site/FileListReceiver.h"

class FileListEntryMaker : public MessageReceiver {
public:
    FileListEntryMaker() = default;
    FileListEntryMaker(const FileListEntryMaker&) = delete;
    FileListEntryMaker& operator=(const FileListEntryMaker&) = delete;

    // The line receiver of one entry part's body.
    LineReceiver& operator()(FileListEntryReceiver& receiver);

    void Start(uint64_t position) override;
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t) override {}
    LineReceiver& StartBody(uint64_t) override { return LineReceiver::Ignore(); }
    void ReceiveEnd(uint64_t position) override;

private:
    enum class Field { agentHashInfo, agentSHA1, agentSize, agentTransform, creationVersions, encryptedData, hash,
                       hashInfo, haURLName, modificationVersions, modified, name, sha1, size, type, url, utf8Name,
                       utf8URL };
    void Apply(Field field, const std::string& value, bool cut);

    FileListEntryReceiver* m_receiver = nullptr;
    MessageMaker m_message;
    FieldValueCollector m_collector;
    Uint64Maker m_uint64;
    ManyVersionMaker m_versions;

    std::string m_type, m_name, m_utf8Name, m_url, m_utf8URL, m_haURLName, m_modified;
    std::string m_sha1, m_agentSHA1, m_agentTransform, m_encryptedData;
    uint64_t m_size = 0;
    uint64_t m_agentSize = 0;
    ManyVersion m_creationVersions;
    ManyVersion m_modificationVersions;
    std::vector<OpenSSLHashValue> m_hashes;
    std::vector<OpenSSLHashValue> m_agentHashes;
};

// Appends the digest of an "algorithm, hex digest" value unless the list already has one of that algorithm;
// BadHashInfo unless the value has exactly two pieces.
void AddHashInfo(std::vector<OpenSSLHashValue>& hashes, ConstData value);
