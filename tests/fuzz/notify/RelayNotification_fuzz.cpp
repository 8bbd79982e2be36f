// A relay notification posted by the parent (the first byte chooses a deflated body): read with the bounds
// of the "notify" plug-in, what reads is written and reads back equal, and every forwarded command's
// datagram stays within its area and ends with the trailer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/IPSubnetText.h"
#include "notify/ClientDatagram.h"
#include "notify/RelayNotification.h"
#include "notify/TryParseJSONBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool deflated = (data[0] & 1) != 0;
    RelayNotification read;
    try {
        JSONSerialize(ParseBoundedJSON(ConstData(data + 1, data + size), deflated), read);
    } catch (const std::exception&) {
        return 0;
    }
    bool zoned = false;
    for (const ForwardedClientNotification& command : read.forwarded) {
        const NullOr<IPSubnetUnified>& subnet = command.notification.subnet;
        zoned = zoned || (!subnet.IsNull() && ConstData(IPSubnetToText(subnet.Value())) !=
                                                  ConstData(IPSubnetToText(subnet.Value(), false,
                                                                           IPAddressToTextCompressed, 0, true)));
        ClientDatagramArea area;
        const size_t length = MakeClientDatagram(command.notification, 7, IPAddressUnified(), area);
        if (length > area.size() || (length != 0 && std::memcmp(area.data() + length - 4, "DONE", 4) != 0))
            std::abort();
    }
    if (zoned)  // the written form carries a subnet without its address's zone
        return 0;
    const AutoUString<UTF8> written = JSONSerialize(read);
    RelayNotification again;
    JSONSerialize(ParseBoundedJSON(ConstData(written.Ref().begin(), written.Ref().end()), false), again);
    if (!(again == read))
        std::abort();
    return 0;
}
