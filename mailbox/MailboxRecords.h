#pragma once
// The mailbox: for every computer below the relay, the signed mailbox the root published for it, kept in
// "Mailboxes.db" and the web root and handed to child relays. This header holds the plain records every
// mailbox module shares; they are copied by value.
//
// MailboxVersion comes from registration/ClientRoute.h (routing is built on it and sits below this layer).
// The rest of the directory:
//   mailbox/MailboxResponseFormat.h   the binary answer to "mailbox-request"
//   mailbox/MailboxRequest.h          the JSON request
//   mailbox/MailboxLocations.h        files, certificates and URLs below the mailbox base
//   mailbox/MailboxDatabase.h         the abstract store; mailbox/RelayMailboxDatabase.h on SQLite
//   mailbox/MailboxDirList.h          the signed directory list a client receives
// The client's mailbox site tag is gather/SiteTags.h's MailboxSiteTag.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/ManyVersion.h"
#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "formats/URL.h"
#include "registration/ClientRoute.h"
#include "text/CopiedUString.h"
#include "text/time/Instant.h"
#include "text/time/TimeObject.h"

bool operator==(const MailboxVersion& a, const MailboxVersion& b);
inline bool operator!=(const MailboxVersion& a, const MailboxVersion& b) { return !(a == b); }

struct MailboxFileAttribute {
    MailboxFileAttribute() = default;
    MailboxFileAttribute(const UStringRef<UTF8>& n, const UStringRef<UTF8>& v) : name(n), value(v) {}
    CopiedUString<UTF8> name;
    CopiedUString<UTF8> value;
};
bool operator==(const MailboxFileAttribute& a, const MailboxFileAttribute& b);

struct MailboxFile {
    MailboxFile() = default;
    MailboxFile(uint64_t id, const OpenSSLHashValue& digest, std::vector<MailboxFileAttribute> list);
    // Name, Type, Size, SHA1, HashInfo, URL, HAURLNAME, Modified, in this order.
    MailboxFile(uint64_t id, const UStringRef<UTF8>& fileName, const OpenSSLHashValue& digest,
                const OpenSSLHashValue& secondDigest, uint64_t size, const TimeObject& modified, const URL& baseURL);

    void AddAttribute(const UStringRef<UTF8>& attributeName, const UStringRef<UTF8>& attributeValue);

    uint64_t fileID = 0;
    OpenSSLHashValue sha1;
    std::vector<MailboxFileAttribute> attributes;
    CopiedUString<UTF8> name;  // neither stored nor sent: empty in records read back
};
// The stored and sent parts only (the name is left out).
bool operator==(const MailboxFile& a, const MailboxFile& b);

struct MailboxFileReference {
    MailboxFileReference() = default;
    MailboxFileReference(uint64_t id, std::vector<unsigned char> data) : fileID(id), encryptedData(std::move(data)) {}
    uint64_t fileID = 0;
    std::vector<unsigned char> encryptedData;  // the "Encrypted-Data" of the directory list; empty for none
};
bool operator==(const MailboxFileReference& a, const MailboxFileReference& b);

constexpr int32_t kMailboxSHA1Algorithm = 64;
constexpr uint32_t kNoMailboxCertificate = 0xFFFFFFFFu;

struct MailboxComputer {
    MailboxComputer() = default;
    MailboxComputer(uint64_t id, const ManyVersion& v, Instant time, std::vector<unsigned char> sig,
                    int32_t algorithm, uint32_t cert, std::vector<MailboxFileReference> refs);
    // An unsigned record: no signature, certificate 0xFFFFFFFF, no files, and SHA-1 as the algorithm so that
    // it does not by itself force the version-2 response.
    MailboxComputer(uint64_t id, const ManyVersion& v, Instant time);

    uint64_t computerID = 0;
    ManyVersion version;
    Instant timestamp;
    std::vector<unsigned char> signature;
    int32_t signatureAlgorithm = kMailboxSHA1Algorithm;
    uint32_t certificate = 0;
    std::vector<MailboxFileReference> files;
};
bool operator==(const MailboxComputer& a, const MailboxComputer& b);
static_assert(sizeof(int32_t) == 4 && sizeof(uint32_t) == 4, "the record's 32-bit fields");

// The version-1 form of the same record: its binary form has no signatureAlgorithm.
struct LegacyMailboxComputer : MailboxComputer {
    LegacyMailboxComputer() = default;
    explicit LegacyMailboxComputer(const MailboxComputer& c) : MailboxComputer(c) {}
};

struct MailboxResponse {
    MailboxResponse() = default;
    explicit MailboxResponse(const NullOr<Instant>& epoch) : actionSiteEpoch(epoch) {}

    uint32_t version = 2;
    NullOr<Instant> actionSiteEpoch;
    std::map<uint64_t, MailboxFile> files;
    std::vector<MailboxComputer> computers;
};
bool operator==(const MailboxResponse& a, const MailboxResponse& b);

std::vector<uint64_t> Computers(const std::vector<MailboxVersion>& versions);
std::vector<MailboxVersion> Versions(const std::vector<MailboxComputer>& computers);
std::set<uint64_t> ReferencedFiles(const std::vector<MailboxComputer>& computers);
