#pragma once

// ChildRelayAddresses: which client addresses belong to child relays, computers registered below this relay
// as relays. A child relay forwards the requests of every computer under it, so the threads it holds are
// many clients' and not one client's (PlugInThreadShare). The relay's registration list answers it.

#include "core/IPAddressUnified.h"

class ChildRelayAddresses {
public:
    // Safe to call from the server thread while registrations arrive on request threads.
    virtual bool IsChildRelay(const IPAddressUnified& address) = 0;

protected:
    ~ChildRelayAddresses() = default;
};
