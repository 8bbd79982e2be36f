#pragma once

// The record written to a child relay's held connection: a relay notification (deflated JSON, index 0) or
// a heartbeat text (index 1), as index (signed 32-bit LE), payload length (32-bit LE) and payload.

#include <cstdint>
#include <string>

struct PersistentRelayMessage {
    int32_t index = 0;
    std::string payload;

    static PersistentRelayMessage Notification(const std::string& deflatedJSON) { return {0, deflatedJSON}; }
    static PersistentRelayMessage Heartbeat(const std::string& text = "HEARTBEAT") { return {1, text}; }
};

std::string SerializePersistentRelayMessage(const PersistentRelayMessage& message);
