#pragma once

// A client command travelling down the relay tree: the command, the one computer it is for (none: every
// computer below) and the relays it has passed, by which a relay recognises a command come back to it.
// Current relays exchange it as JSON inside a relay notification; older ones as the query of a
// registration request.

#include <cstdint>
#include <vector>

#include "core/NullOr.h"
#include "formats/JSONSerialize.h"
#include "formats/URLEncodedString.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "notify/ClientNotification.h"

class ForwardedClientNotification {
public:
    ForwardedClientNotification() = default;
    explicit ForwardedClientNotification(const ClientNotification& notification) : notification(notification) {}
    // The query form; throws what the parameter reads throw, and UnknownClientCommand.
    explicit ForwardedClientNotification(const CGIParameterMgr& parameters);

    // Throws UnknownClientCommand for a command without a name.
    URLEncodedString MakeQuery() const;
    bool PathContains(uint64_t computerID) const;

    NullOr<uint64_t> destination;
    std::vector<uint64_t> path;
    ClientNotification notification;
};

bool operator==(const ForwardedClientNotification& a, const ForwardedClientNotification& b);
inline bool operator!=(const ForwardedClientNotification& a, const ForwardedClientNotification& b) { return !(a == b); }
// Destination (present first), then path, then command.
bool operator<(const ForwardedClientNotification& a, const ForwardedClientNotification& b);

void JSONSerialize(JSONWriter& ar, const ForwardedClientNotification& value);
// "command" must be 0 to 255 (NumeralTooLarge); the rest is optional.
void JSONSerialize(const SharingPtr<JSONValue>& ar, ForwardedClientNotification& value);
