#pragma once
// What the registration plug-in asks of the relay's other subsystems, as far as the relay has them: the masthead
// facts (RelayClientRegisterNeighbours), the incoming queue for client commands the parent hands down, the
// outgoing client queue's pending-command history for command polls, each computer's mailbox site under the
// masthead's gather URL, and a registering computer's eligibility for a persistent connection (the registry pings
// an eligible one). Gather state and mailbox versions are not in the relay yet: those keep the "nothing yet"
// answers.

#include <cstdint>
#include <string>

#include "gather/SiteTags.h"
#include "http/server/HTTPText.h"
#include "notify/ForwardedClientNotification.h"
#include "notify/IncomingNotificationQueue.h"
#include "notify/OutgoingNotificationQueue.h"
#include "notify/PersistentConnectionRegistry.h"
#include "registration/RelayClientRegisterNeighbours.h"

class RelayRegistrationNeighbours : public RelayClientRegisterNeighbours {
public:
    RelayRegistrationNeighbours(DeploymentMasthead& masthead, IncomingNotificationQueue& incoming,
                                OutgoingNotificationQueue& outgoing, PersistentConnectionRegistry& persistentConnections)
        : RelayClientRegisterNeighbours(masthead),
          m_incoming(incoming),
          m_outgoing(outgoing),
          m_persistentConnections(persistentConnections)
    {
    }

    void QueueForwardedNotification(const CGIParameterMgr& parameters) override
    {
        m_incoming.Queue(ForwardedClientNotification(parameters));
    }

    PendingClientCommands ConsumeHistory(int64_t computerID) override
    {
        const ClientNotificationHistory history =
            m_outgoing.ClientQueue().ConsumeHistory(static_cast<uint64_t>(computerID));
        PendingClientCommands commands;
        commands.registerFlag = history.registerPending;
        commands.forceRefresh = history.refreshPending;
        commands.resendReport = history.resendPending;
        commands.resendLower = history.resendMin;
        commands.resendUpper = history.resendMax;
        return commands;
    }

    std::string MailboxSiteURL(int64_t computerID) override
    {
        const URL gather = DeploymentGatherURL();
        if (gather.UTextWithFragment().IsEmpty()) return std::string();
        const URL site = BuildMailboxSiteGatherURL(gather, static_cast<uint64_t>(computerID));
        return HTTPText::Std(site.UTextWithFragment());
    }

    int32_t CheckPersistentConnectionEligibility(uint64_t computerID, const IPAddressUnified& peer,
                                                 bool isRelay) override
    {
        return m_persistentConnections.CheckPersistentConnectionEligibility(computerID, peer, isRelay);
    }

private:
    IncomingNotificationQueue& m_incoming;
    OutgoingNotificationQueue& m_outgoing;
    PersistentConnectionRegistry& m_persistentConnections;
};
