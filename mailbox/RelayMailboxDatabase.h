#pragma once
// The mailbox store on SQLite: "Mailboxes.db" in the mailbox base directory. Every call opens its own
// connection (waiting without limit on the file locks) and closes it before returning; writes run in one
// deferred transaction, rolled back when anything fails. The object holds no connection and no lock.
//
// A new file gets the reference schema; the older form (no DBINFO, COMPUTERS without SignatureAlgorithm) is
// upgraded in place; any other schema is logged, and the file deleted and created anew.

#include "mailbox/MailboxDatabase.h"
#include "platform/FileLocation.h"

class RelayMailboxDatabase : public MailboxDatabase {
public:
    // The tables, then the indexes, each by name: the text SQLite keeps for a new or an upgraded file.
    static const char* const referenceSchema;

    explicit RelayMailboxDatabase(const FileLocation& baseDirectory);

    bool HasGathered(uint64_t computerID) override;
    std::vector<MailboxVersion> GetVersions(const std::vector<uint64_t>& computerIDs) override;
    void SetVersions(const std::vector<MailboxVersion>&) override {}
    MailboxRequest MakeRequest(const std::set<uint64_t>& computerIDs,
                               std::vector<MailboxVersion>& clientVersions) override;
    // Version 1 when every computer returned signs with SHA-1 (also when none is returned).
    MailboxResponse GetMailboxes(const std::vector<uint64_t>& computerIDs) override;
    // Placeholders: zero version, time 0, certificate 0, algorithm 0; existing rows stay.
    void CreateMailboxesIfNotExist(const std::vector<uint64_t>& computerIDs) override;
    std::vector<uint64_t> AllComputerIDs() override;
    NullOr<uint64_t> GetComputerIDByFileReferenced(const OpenSSLHashValue& sha1) override;
    NullOr<uint64_t> GetComputerIDByCertificate(uint32_t certificate) override;
    // The computers and their references, then every file no reference names.
    void Delete(const std::vector<uint64_t>& computerIDs) override;
    // False without a query for a digest of another algorithm than SHA-1.
    bool IsFileReferenced(const OpenSSLHashValue& sha1) override;
    // A file listed twice by one computer is stored once (the repeat is logged at "critical").
    void Commit(const MailboxResponse& response) override;
    void Reset() override;
    NullOr<TimeObject> ActionSiteEpoch() override;
    void GetDsaInfo(uint8_t& index, bool& isDsa) override;

    const FileLocation& Location() const { return m_file; }

private:
    void InitializeDatabase();

    FileLocation m_file;
};
