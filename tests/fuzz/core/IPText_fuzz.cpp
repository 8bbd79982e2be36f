// IP address, subnet and MAC address text from outside: whatever reads writes back, in every written form,
// as text that reads back to the same value.

#include <cstdint>
#include <cstdlib>

#include "core/DebuggableException.h"
#include "core/IPAddressText.h"
#include "core/IPSubnetText.h"

namespace {

template <class F>
void Try(F f)
{
    try {
        f();
    } catch (const DebuggableException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ConstData text(data, data + size);
    Try([&] {
        const IPAddressUnified address = TextToIPAddress(text);
        for (const auto format : {IPAddressToTextFullGroups, IPAddressToTextIPv4Tail, IPAddressToTextCompressed,
                                  IPAddressToTextCompressedIPv4Tail}) {
            if (!(TextToIPAddress(IPAddressToText(address, false, format, 0, true)) == address))
                std::abort();
        }
        IPAddressToText(address, true, IPAddressToTextCompressed, '-', true, 's');
    });
    TryTextToIPAddress(text);
    Try([&] {
        const IPSubnetUnified subnet = TextToIPSubnet(text);
        if (!(TextToIPSubnet(IPSubnetToText(subnet, false, IPAddressToTextCompressed, 0, true)) == subnet))
            std::abort();
    });
    Try([&] {
        const MACAddress mac = TextToMACAddress(text);
        if (!(TextToMACAddress(MACAddressToText(mac)) == mac))
            std::abort();
    });
    return 0;
}
