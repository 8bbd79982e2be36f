#pragma once
// The neighbours the relay has so far: the deployment masthead answers the masthead facts; the subsystems not
// yet in the relay give UnbuiltClientRegisterNeighbours' answers.

#include "registration/ClientRegisterNeighbours.h"
#include "site/DeploymentMasthead.h"

class RelayClientRegisterNeighbours : public UnbuiltClientRegisterNeighbours {
public:
    explicit RelayClientRegisterNeighbours(DeploymentMasthead& masthead) : m_masthead(masthead) {}

    URL DeploymentGatherURL() override { return m_masthead.GatherURL(); }
    uint32_t DeploymentSerialNumber() override { return m_masthead.SerialNumber(); }
    bool MinimumSupportedRelayLevelSet() override;

private:
    DeploymentMasthead& m_masthead;
};
