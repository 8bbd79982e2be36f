#pragma once

// The record written to a child relay's held connection: a relay notification (deflated JSON, index 0) or
// a heartbeat text (index 1), as index (signed 32-bit LE), payload length (32-bit LE) and payload.

#include <cstdint>
#include <string>

#include "core/ByteSink.h"
#include "text/AutoUString.h"

class RelayNotification;

// Alternative 0: the zlib-framed deflate stream of a relay notification's JSON text, the same bytes the
// post to "/notify" carries.
struct PersistentRelayNotification {
    std::string compressed;

    // Inflates and reads the notification: the inflater's error for damaged bytes, the parser's or the
    // reader's for damaged text.
    RelayNotification Notification() const;
};

// Alternative 1: any text; the heartbeat task sends "HEARTBEAT".
struct PersistentRelayHeartbeat {
    std::string text;
};

struct PersistentRelayMessage {
    PersistentRelayMessage() = default;
    PersistentRelayMessage(const PersistentRelayNotification& notification)  // NOLINT: either alternative is one
        : index(0), payload(notification.compressed)
    {
    }
    PersistentRelayMessage(const PersistentRelayHeartbeat& heartbeat) : index(1), payload(heartbeat.text) {}  // NOLINT

    int32_t index = 0;
    std::string payload;

    static PersistentRelayMessage Notification(const std::string& deflatedJSON)
    {
        return PersistentRelayNotification{deflatedJSON};
    }
    static PersistentRelayMessage Heartbeat(const std::string& text = "HEARTBEAT")
    {
        return PersistentRelayHeartbeat{text};
    }
};

std::string SerializePersistentRelayMessage(const PersistentRelayMessage& message);
// The same bytes, labelled UTF-8 without any conversion (the payload of a notification is not text).
AutoUString<UTF8> DataSerializeUTF8(const PersistentRelayMessage& message);
void DataSerialize(ByteSink& out, const PersistentRelayMessage& message);
