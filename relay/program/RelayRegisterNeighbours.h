#pragma once
// What the registration plug-in asks of the subsystems the relay has: the masthead facts, and the eligibility of
// a registering client for a persistent connection (the registry pings an eligible client).

#include "notify/PersistentConnectionRegistry.h"
#include "registration/RelayClientRegisterNeighbours.h"

class RelayRegisterNeighbours : public RelayClientRegisterNeighbours {
public:
    RelayRegisterNeighbours(DeploymentMasthead& masthead, PersistentConnectionRegistry& persistentConnections)
        : RelayClientRegisterNeighbours(masthead), m_persistentConnections(persistentConnections)
    {
    }

    int32_t CheckPersistentConnectionEligibility(uint64_t computerID, const IPAddressUnified& peer,
                                                 bool isRelay) override
    {
        return m_persistentConnections.CheckPersistentConnectionEligibility(computerID, peer, isRelay);
    }

private:
    PersistentConnectionRegistry& m_persistentConnections;
};
