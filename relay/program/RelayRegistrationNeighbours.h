#pragma once
// What the registration plug-in asks of the relay's other subsystems, as far as the relay has them: the masthead
// facts (RelayClientRegisterNeighbours), the incoming queue for client commands the parent hands down, the
// outgoing client queue's pending-command history for command polls, each computer's mailbox site under the
// masthead's gather URL with the CRC of its mailbox version, the expected versions of the gather state's sites,
// and a registering computer's eligibility for a persistent connection (the registry pings an eligible one).

#include <cstdint>
#include <map>
#include <string>

#include "core/ManyVersion.h"
#include "gather/GatherState.h"
#include "gather/SiteTags.h"
#include "mailbox/MailboxState.h"
#include "http/server/HTTPText.h"
#include "notify/ForwardedClientNotification.h"
#include "notify/IncomingNotificationQueue.h"
#include "notify/OutgoingNotificationQueue.h"
#include "notify/PersistentConnectionRegistry.h"
#include "registration/RelayClientRegisterNeighbours.h"

class RelayRegistrationNeighbours : public RelayClientRegisterNeighbours {
public:
    RelayRegistrationNeighbours(DeploymentMasthead& masthead, IncomingNotificationQueue& incoming,
                                OutgoingNotificationQueue& outgoing, GatherState& gatherState, MailboxState& mailbox,
                                PersistentConnectionRegistry& persistentConnections)
        : RelayClientRegisterNeighbours(masthead),
          m_incoming(incoming),
          m_outgoing(outgoing),
          m_gatherState(gatherState),
          m_mailbox(mailbox),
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

    std::map<std::string, ExpectedSiteVersion> ExpectedSiteVersions() override
    {
        std::map<std::string, ExpectedSiteVersion> versions;
        for (const auto& site : m_gatherState.GetExpectedCompositeVersionsOfSites(Requester()))
            versions[HTTPText::Std(site.first.Ref())] = ExpectedSiteVersion{site.second.first, site.second.second};
        return versions;
    }

    uint32_t MailboxVersionCRC(int64_t computerID) override
    {
        return CRC(m_mailbox.LocalVersion(static_cast<uint64_t>(computerID)));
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
    GatherState& m_gatherState;
    MailboxState& m_mailbox;
    PersistentConnectionRegistry& m_persistentConnections;
};
