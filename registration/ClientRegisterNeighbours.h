#pragma once
// What the registration plug-in needs of the subsystems built above it (notification queues, gather state,
// mailbox state, persistent connections, the deployment masthead), declared here and supplied by the relay
// when it starts. Until a subsystem exists the relay passes the "nothing yet" answers of
// UnbuiltClientRegisterNeighbours; tests use doubles.

#include <cstdint>
#include <map>
#include <string>

#include "core/IPAddressUnified.h"
#include "formats/URL.h"

class CGIParameterMgr;

// The pending commands of one computer, as a command poll consumes them.
struct PendingClientCommands {
    bool registerFlag = false;
    bool forceRefresh = false;
    bool resendReport = false;
    uint32_t resendLower = 0;
    uint32_t resendUpper = 0;
};

// The expected version of one site: its version, and the CRC of its many-part version (0 when it has none).
struct ExpectedSiteVersion {
    uint32_t version = 0;
    uint32_t manyVersionCRC = 0;
};

class ClientRegisterNeighbours {
public:
    virtual ~ClientRegisterNeighbours() = default;

    // The incoming queue: a client command handed down by the parent ("NotifyClient", "NotifyAllClients"),
    // built from the whole parameter set.
    virtual void QueueForwardedNotification(const CGIParameterMgr& parameters) = 0;
    // The outgoing queue: removes and returns the computer's pending commands.
    virtual PendingClientCommands ConsumeHistory(int64_t computerID) = 0;
    // The gather state: expected versions by site URL, in ascending URL order.
    virtual std::map<std::string, ExpectedSiteVersion> ExpectedSiteVersions() = 0;
    // The mailbox site of a computer (its gather URL) and the CRC of its mailbox version.
    virtual std::string MailboxSiteURL(int64_t computerID) = 0;
    virtual uint32_t MailboxVersionCRC(int64_t computerID) = 0;
    // The persistent connections: the eligibility code of a registered computer.
    virtual int32_t CheckPersistentConnectionEligibility(uint64_t computerID, const IPAddressUnified& peer,
                                                         bool isRelay) = 0;
    // The deployment masthead.
    virtual URL DeploymentGatherURL() = 0;
    virtual uint32_t DeploymentSerialNumber() = 0;
    // Whether the masthead's minimum supported relay level is set (other than 0.0.0.0).
    virtual bool MinimumSupportedRelayLevelSet() = 0;
};

// The answers of subsystems not yet in the relay: no commands, no sites, no mailbox, not eligible, no
// masthead facts. A forwarded client command is dropped.
class UnbuiltClientRegisterNeighbours : public ClientRegisterNeighbours {
public:
    void QueueForwardedNotification(const CGIParameterMgr&) override {}
    PendingClientCommands ConsumeHistory(int64_t) override { return {}; }
    std::map<std::string, ExpectedSiteVersion> ExpectedSiteVersions() override { return {}; }
    std::string MailboxSiteURL(int64_t) override { return std::string(); }
    uint32_t MailboxVersionCRC(int64_t) override { return 0; }
    int32_t CheckPersistentConnectionEligibility(uint64_t, const IPAddressUnified&, bool) override { return 0; }
    URL DeploymentGatherURL() override { return URL(); }
    uint32_t DeploymentSerialNumber() override { return 0; }
    bool MinimumSupportedRelayLevelSet() override { return false; }
};
