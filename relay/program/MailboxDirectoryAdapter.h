#pragma once
// The gather CGI's view of the relay's mailbox state.

#include "gather/MailboxDirectory.h"
#include "mailbox/MailboxState.h"
#include "text/ProcessEncodings.h"

class MailboxDirectoryAdapter : public MailboxDirectory {
public:
    explicit MailboxDirectoryAdapter(MailboxState& mailbox) : m_mailbox(mailbox) {}
    ManyVersion LocalVersion(uint64_t computerID) override { return m_mailbox.LocalVersion(computerID); }
    void QueueGather(uint64_t computerID) override { m_mailbox.QueueGather(computerID); }
    void WriteSignedDirList(DataReceiver& out, uint64_t computerID) override
    {
        m_mailbox.WriteSignedDirList(out, computerID, GetYWFNamedTextEncoding());
    }
    void SetClientVersion(const ManyVersion& clientVersion, uint64_t computerID) override
    {
        m_mailbox.SetClientVersion(clientVersion, computerID);
    }

private:
    MailboxState& m_mailbox;
};
