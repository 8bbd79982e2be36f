#pragma once

// Client commands: the instructions the relay passes down to managed computers. Clients receive a command
// as its number (UDP notifications, persistent-connection messages); relays pass it to each other by name.
// The table pairing the two is what clients and other relays expect: neither may change.

#include <cstdint>

#include "core/DebuggableException.h"
#include "text/UStringRef.h"

enum ClientCommandID : uint32_t {
    ClientCommandGatherAction = 2,
    ClientCommandForceRefresh = 4,
    ClientCommandRegister = 7,
    ClientCommandDownloadAvailable = 8,
    ClientCommandGatherHash = 9,
    ClientCommandResendReport = 12,
    ClientCommandGatherActionMV = 13,
    ClientCommandForceRefreshMV = 14,
    ClientCommandGatherHashMV = 16,
    ClientCommandWakeOnLanForward = 20,
    ClientCommandDownloadCRC = 21,
    ClientCommandWakeFromDeepSleep = 22,
    ClientCommandPushNotification = 24,
};

class UnknownClientCommand : public DebuggableException {};

// The ID of the name, ASCII case ignored and nothing trimmed; throws UnknownClientCommand.
ClientCommandID TextToCommandID(const UStringRef<UTF8>& text);
// The table's form of the name (constant text); throws UnknownClientCommand for an ID without a name.
UStringRef<UTF8> CommandIDToText(ClientCommandID id);
// "ForceRefresh" and "ForceRefreshMV".
bool IsSendRefreshCommand(ClientCommandID id);
// "GatherAction" and "GatherHash" only (not the names that end in MV).
bool IsMVCommand(ClientCommandID id);
