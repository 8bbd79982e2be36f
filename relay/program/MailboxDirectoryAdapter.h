/*
 * Lets the gather code work on the mailbox state through the MailboxDirectory interface, mostly by
 * passing calls straight on. The one decision made here is IsFirstHopTo, which uses the
 * registration list to tell whether a requester is the next machine on the way to a computer. Both
 * objects are held by reference and must outlive the adapter.
 */
#pragma once
// The gather CGI's view of the relay's mailbox state.

#include "gather/MailboxDirectory.h"
#include "mailbox/MailboxState.h"
#include "registration/ClientRegistrationList.h"
#include "text/ProcessEncodings.h"

class MailboxDirectoryAdapter : public MailboxDirectory {
public:
    MailboxDirectoryAdapter(MailboxState& mailbox, ClientRegistrationList& registrations)
        : m_mailbox(mailbox), m_registrations(registrations)
    {
    }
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

    bool IsFirstHopTo(uint64_t computerID, const IPAddressUnified& requester) override
    {
        if (requester.isLoopbackAddress()) return true;
        const ClientRoute route = m_registrations.FirstHopTo(computerID);
        // A route of another kind has no hop to compare with, so the answer is false.
        if (route.m_Kind != Direct && route.m_Kind != ThroughRelay) return false;
        IPAddressUnified hop;
        // The comparison runs only once the lookup has filled in hop; an unknown address gives
        // false.
        return m_registrations.TryIPAddress(route.m_ID, hop) && hop == requester;
    }

private:
    MailboxState& m_mailbox;
    ClientRegistrationList& m_registrations;
};
