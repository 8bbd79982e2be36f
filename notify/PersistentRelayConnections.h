#pragma once

// The registry of held persistent connections as the notification senders see it. This base is the
// registry with persistent connections disabled: IsEnabled is false and nothing is ever found, so every
// command goes by UDP and every relay notification by HTTP. The registry proper derives from it.

#include <cstdint>
#include <set>
#include <string>

#include "core/IPAddressUnified.h"

struct ConnectionKey {
    uint64_t computerID = 0;
    bool childRelay = false;
};

inline bool operator<(const ConnectionKey& a, const ConnectionKey& b)
{
    return a.computerID != b.computerID ? a.computerID < b.computerID : a.childRelay < b.childRelay;
}

class PersistentRelayConnections {
public:
    virtual ~PersistentRelayConnections() = default;

    virtual bool IsEnabled() const { return false; }
    // One datagram for the client's held connection; whether it was written.
    virtual bool SendMessage(const std::string& /*datagram*/, const IPAddressUnified& /*address*/,
                             uint32_t /*sequence*/, uint64_t /*computerID*/)
    {
        return false;
    }
    // Whether the key holds a connection.
    virtual bool HasConnectedSocket(const ConnectionKey& /*key*/) { return false; }
    virtual std::set<ConnectionKey> FindConnectionKeysByIpAddress(const IPAddressUnified& /*address*/,
                                                                  bool /*childRelaysOnly*/)
    {
        return {};
    }
    // The deflated relay notification for the connection of the key; whether it was written. A failure to
    // write throws.
    virtual bool SendRelayNotification(const ConnectionKey& /*key*/, const std::string& /*deflatedBody*/)
    {
        return false;
    }
};
