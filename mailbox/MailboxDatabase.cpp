#include "mailbox/MailboxDatabase.h"

std::set<OpenSSLHashValue> MailboxDatabase::GetAllReferencedFiles(const OpenSSLHashValue&) { return {}; }

std::vector<MailboxVersion> MailboxDatabase::ReCreateMailboxActions(const UnixPlatform::Event&) { return {}; }

ManyVersion MailboxDatabase::GetVersion(uint64_t computerID)
{
    const std::vector<MailboxVersion> versions = GetVersions({computerID});
    return versions.empty() ? ManyVersion() : versions.front().m_Version;
}

MailboxResponse MailboxDatabase::GetMailbox(uint64_t computerID) { return GetMailboxes({computerID}); }

void MailboxDatabase::CreateMailboxIfNotExists(uint64_t computerID) { CreateMailboxesIfNotExist({computerID}); }
