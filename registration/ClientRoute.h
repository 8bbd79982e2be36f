#pragma once

// The routing results of the registration list: the first hop from this relay towards a computer, the routes
// of a set of computers, and mailbox versions grouped by route. MailboxVersion and ComputerID are the
// mailbox's and the fast questions' values, declared here because routing is built on them and those
// subsystems sit above this one.

#include <cstdint>
#include <map>
#include <vector>

#include "core/ManyVersion.h"

enum ClientRouteKind : uint32_t {
    NoRoute = 0,       // nothing below this relay leads to the computer; ID 0
    Direct = 1,        // a direct child, or the relay's own client; the computer's ID
    ThroughRelay = 2,  // through the child relay whose ID the route carries
    ThroughProxy = 3,  // through a proxy; ID 0
};

struct ClientRoute {
    ClientRoute() = default;
    ClientRoute(ClientRouteKind kind, uint64_t id) : m_Kind(kind), m_ID(id) {}

    ClientRouteKind m_Kind = NoRoute;
    uint64_t m_ID = 0;
};

// By kind, then by ID: the order in which the notification queues key their per-route batches.
inline bool operator<(const ClientRoute& a, const ClientRoute& b)
{
    return a.m_Kind != b.m_Kind ? a.m_Kind < b.m_Kind : a.m_ID < b.m_ID;
}
inline bool operator==(const ClientRoute& a, const ClientRoute& b) { return a.m_Kind == b.m_Kind && a.m_ID == b.m_ID; }
inline bool operator!=(const ClientRoute& a, const ClientRoute& b) { return !(a == b); }

struct ClientRoutes {
    std::vector<ClientRoute> m_Routes;  // ThroughRelay and ThroughProxy only
    std::vector<uint64_t> m_DirectIDs;
};

// The version of one computer's mailbox.
struct MailboxVersion {
    MailboxVersion() = default;
    MailboxVersion(uint64_t computerID, const ManyVersion& version) : m_ComputerID(computerID), m_Version(version) {}

    uint64_t m_ComputerID = 0;
    ManyVersion m_Version;
};

struct MailboxRoutes {
    std::map<ClientRoute, std::vector<MailboxVersion>> m_Routes;
    std::vector<MailboxVersion> m_Direct;
};

// A computer identifier of 32 bits, as fast questions name their targets; sets order by the number.
struct ComputerID {
    ComputerID() = default;
    explicit ComputerID(uint32_t value) : m_Value(value) {}
    uint32_t m_Value = 0;
};
inline bool operator<(ComputerID a, ComputerID b) { return a.m_Value < b.m_Value; }
inline bool operator==(ComputerID a, ComputerID b) { return a.m_Value == b.m_Value; }
