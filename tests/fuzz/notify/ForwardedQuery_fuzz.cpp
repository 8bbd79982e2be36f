// A forwarded client command in the query form of a parent's or child's registration request: whatever
// reads writes a query that reads back to the same record (except the forms the writer cannot carry: push
// texts, the MV commands without their argument, a subnet's zone), and its datagram always ends with the trailer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/IPSubnetText.h"
#include "notify/ClientDatagram.h"
#include "notify/ForwardedClientNotification.h"

namespace {

// The written forms carry a subnet without its address's zone.
bool HasZone(const ClientNotification& n)
{
    if (n.subnet.IsNull())
        return false;
    const auto plain = IPSubnetToText(n.subnet.Value());
    const auto zoned = IPSubnetToText(n.subnet.Value(), false, IPAddressToTextCompressed, 0, true);
    return ConstData(plain) != ConstData(zoned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const UStringRef<UTF8> text(data, data + size);
    ForwardedClientNotification read;
    try {
        CGIParameterMgr parameters;
        parameters.AddParamsFromString(text);
        read = ForwardedClientNotification(parameters);
    } catch (const std::exception&) {
        return 0;
    }
    ClientDatagramArea area;
    const size_t length = MakeClientDatagram(read.notification, 1, IPAddressUnified(), area);
    if (length > area.size() || (length != 0 && std::memcmp(area.data() + length - 4, "DONE", 4) != 0))
        std::abort();

    const uint32_t command = read.notification.command;
    const bool mvWithoutArgument =
        (command == ClientCommandGatherActionMV || command == ClientCommandGatherHashMV) && read.notification.arg1.IsNull();
    if (command == ClientCommandPushNotification || mvWithoutArgument || HasZone(read.notification))
        return 0;
    CGIParameterMgr again;
    again.AddParamsFromString(read.MakeQuery().UText());
    if (!(ForwardedClientNotification(again) == read))
        std::abort();
    return 0;
}
