#include "core/ClientCommand.h"

#include <cstring>

#include "text/UStringRefIgnoringCase.h"

namespace {

struct CommandRow {
    const char* name;
    ClientCommandID id;
};

// Searched in this order.
const CommandRow kCommands[13] = {
    {"DownloadAvailable", ClientCommandDownloadAvailable},
    {"DownloadCRC", ClientCommandDownloadCRC},
    {"ForceRefresh", ClientCommandForceRefresh},
    {"ForceRefreshMV", ClientCommandForceRefreshMV},
    {"GatherAction", ClientCommandGatherAction},
    {"GatherActionMV", ClientCommandGatherActionMV},
    {"GatherHash", ClientCommandGatherHash},
    {"GatherHashMV", ClientCommandGatherHashMV},
    {"Register", ClientCommandRegister},
    {"ResendReport", ClientCommandResendReport},
    {"WakeOnLanForward", ClientCommandWakeOnLanForward},
    {"WakeFromDeepSleep", ClientCommandWakeFromDeepSleep},
    {"PushNotification", ClientCommandPushNotification},
};

UStringRef<UTF8> NameOf(const CommandRow& row) {
    const auto* begin = reinterpret_cast<const uint8_t*>(row.name);
    return UStringRef<UTF8>(begin, begin + std::strlen(row.name));
}

}  // namespace

ClientCommandID TextToCommandID(const UStringRef<UTF8>& text) {
    for (const CommandRow& row : kCommands)
        if (EqualIgnoringCase(NameOf(row), text)) return row.id;
    throw UnknownClientCommand();
}

UStringRef<UTF8> CommandIDToText(ClientCommandID id) {
    for (const CommandRow& row : kCommands)
        if (row.id == id) return NameOf(row);
    throw UnknownClientCommand();
}

bool IsSendRefreshCommand(ClientCommandID id) {
    return id == ClientCommandForceRefresh || id == ClientCommandForceRefreshMV;
}

bool IsMVCommand(ClientCommandID id) { return id == ClientCommandGatherAction || id == ClientCommandGatherHash; }
