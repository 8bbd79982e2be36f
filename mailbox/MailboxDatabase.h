#pragma once
// The abstract mailbox store: per computer its version, time stamp, signature and file references, the
// referenced file records, and the action-site epoch the store belongs to. RelayMailboxDatabase keeps it in
// "Mailboxes.db".

#include <cstdint>
#include <set>
#include <vector>

#include "core/ManyVersion.h"
#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "mailbox/MailboxRecords.h"
#include "mailbox/MailboxRequest.h"
#include "platform/Event.h"
#include "text/time/TimeObject.h"

class MailboxDatabase {
public:
    virtual ~MailboxDatabase() = default;

    virtual bool HasGathered(uint64_t computerID) = 0;
    // One entry per ID that has a row, in the given order.
    virtual std::vector<MailboxVersion> GetVersions(const std::vector<uint64_t>& computerIDs) = 0;
    virtual void SetVersions(const std::vector<MailboxVersion>& versions) = 0;
    // The client versions are moved into the request; the caller's list is left empty.
    virtual MailboxRequest MakeRequest(const std::set<uint64_t>& computerIDs,
                                       std::vector<MailboxVersion>& clientVersions) = 0;
    virtual MailboxResponse GetMailboxes(const std::vector<uint64_t>& computerIDs) = 0;
    virtual void CreateMailboxesIfNotExist(const std::vector<uint64_t>& computerIDs) = 0;
    virtual std::vector<uint64_t> AllComputerIDs() = 0;
    virtual NullOr<uint64_t> GetComputerIDByFileReferenced(const OpenSSLHashValue& sha1) = 0;
    virtual NullOr<uint64_t> GetComputerIDByCertificate(uint32_t certificate) = 0;
    virtual void Delete(const std::vector<uint64_t>& computerIDs) = 0;
    virtual bool IsFileReferenced(const OpenSSLHashValue& sha1) = 0;
    virtual void Commit(const MailboxResponse& response) = 0;
    virtual void Reset() = 0;
    virtual NullOr<TimeObject> ActionSiteEpoch() = 0;
    virtual void GetDsaInfo(uint8_t& index, bool& isDsa) = 0;
    virtual std::set<OpenSSLHashValue> GetAllReferencedFiles(const OpenSSLHashValue& sha1);
    virtual std::vector<MailboxVersion> ReCreateMailboxActions(const UnixPlatform::Event& stop);

    // The zero version when the computer has no row.
    ManyVersion GetVersion(uint64_t computerID);
    MailboxResponse GetMailbox(uint64_t computerID);
    void CreateMailboxIfNotExists(uint64_t computerID);
};
