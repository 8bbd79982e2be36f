// The parent's announcements of new mailbox versions: which of them the relay must gather.

#include <string>

#include "mailbox/MailboxLog.h"
#include "mailbox/MailboxState.h"
#include "registration/ClientRegistrationList.h"

namespace {

std::string VersionText(const ManyVersion& version)
{
    const auto text = ManyVersionToText(version);
    const ConstData bytes = text.AsConstData();
    return std::string(reinterpret_cast<const char*>(bytes.begin()), bytes.Length());
}

}  // namespace

std::vector<uint64_t> ProcessMailboxNotification(const std::vector<MailboxVersion>& announced,
                                                 const std::vector<MailboxVersion>& local)
{
    std::vector<uint64_t> gather;
    auto next = local.begin();
    for (const MailboxVersion& entry : announced) {
        const uint64_t id = entry.m_ComputerID;
        if (next != local.end() && next->m_ComputerID == id) {
            const ManyVersion& held = (next++)->m_Version;
            if (Dominates(held, entry.m_Version)) {
                MailboxDebug("Ignoring mailbox notification for computer " + std::to_string(id) +
                             ": the local mailbox version " + VersionText(held) +
                             " dominates the version in the notification " + VersionText(entry.m_Version));
                continue;
            }
        }
        MailboxDebug("Queueing gather of computer " + std::to_string(id) + " mailbox in response to notification");
        gather.push_back(id);
    }
    return gather;
}

void MailboxState::ProcessNotification(const std::vector<MailboxVersion>& announced)
{
    std::vector<MailboxVersion> kept;
    std::vector<uint64_t> ids;
    for (const MailboxVersion& entry : announced) {
        if (m_registrations.IsDescendant(entry.m_ComputerID)) {
            kept.push_back(entry);
            ids.push_back(entry.m_ComputerID);
        } else {
            MailboxDebug("Ignoring mailbox notification for computer " + std::to_string(entry.m_ComputerID) +
                         ": the client is not a descendant");
        }
    }
    if (kept.empty())
        return;
    const std::vector<uint64_t> gather = ProcessMailboxNotification(kept, m_database.GetVersions(ids));
    if (!gather.empty())
        Queue(gather, {});
}
