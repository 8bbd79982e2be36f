#include "registration/WakeOnLANAdapterInfo.h"

#include <cstring>
#include <string>

#include "core/AsciiNumerals.h"
#include "core/IPAddressText.h"
#include "text/EncodingCast.h"

namespace {

const unsigned cMACLength = 17;
const unsigned cIPv4ShapeLimit = 54;
const unsigned cIPv6ShapeLimit = 74;

IPSubnetUnified AnyIPv4Subnet() { return IPSubnetUnified(IPAddressUnified(false, true), 0); }

unsigned FindByte(ConstData text, unsigned from, unsigned char byte)
{
    for (unsigned i = from; i < text.Length(); ++i)
        if (text[i] == byte)
            return i;
    return ConstData::notFound;
}

ConstData Slice(ConstData text, unsigned from, unsigned to)
{
    return ConstData(text.Start() + from, text.Start() + to);
}

bool ReadFlag(ConstData text)
{
    if (text == ConstData("1"))
        return true;
    if (text == ConstData("0"))
        return false;
    throw NotAWakeOnLANAdapterInfo();
}

}  // namespace

WakeOnLANAdapterInfo::WakeOnLANAdapterInfo()
    : m_MACAddress(0), m_Subnet(AnyIPv4Subnet()), m_Address(false, true), m_IsWakeOnLANForwarder(false)
{
}

WakeOnLANAdapterInfo::WakeOnLANAdapterInfo(MACAddress mac, const IPSubnetUnified& subnet,
                                           const IPAddressUnified& address, bool forwarder)
    : m_MACAddress(mac), m_Subnet(subnet), m_Address(address), m_IsWakeOnLANForwarder(forwarder)
{
}

bool operator==(const WakeOnLANAdapterInfo& a, const WakeOnLANAdapterInfo& b)
{
    return a.m_MACAddress == b.m_MACAddress && a.m_Subnet == b.m_Subnet && a.m_Address == b.m_Address &&
           a.m_IsWakeOnLANForwarder == b.m_IsWakeOnLANForwarder;
}

USAsciiStringOfCapacity<74> WakeOnLANAdapterInfoToText(const WakeOnLANAdapterInfo& adapter)
{
    const auto mac = MACAddressToText(adapter.m_MACAddress);
    const ConstData flag = adapter.m_IsWakeOnLANForwarder ? ConstData("1") : ConstData("0");
    if (adapter.m_Address.isIPV6()) {
        // The full address travels, not the network: the reader clears the host bits itself.
        const auto address = IPAddressToText(adapter.m_Address, false, IPAddressToTextCompressed, 0, true, '%');
        const auto prefix = MakeAsciiDecimalNumeral(adapter.m_Subnet.PrefixLength());
        return USAsciiStringOfCapacity<74>(ConstDataRope<1>(mac) + ConstData("^") + address + ConstData("/") +
                                           prefix + ConstData("_") + flag);
    }
    const auto subnet = IPSubnetToText(adapter.m_Subnet);
    const auto address = IPAddressToText(adapter.m_Address);
    return USAsciiStringOfCapacity<74>(ConstDataRope<1>(mac) + ConstData("_") + subnet + ConstData("_") + address +
                                       ConstData("_") + flag);
}

WakeOnLANAdapterInfo TextToWakeOnLANAdapterInfo(ConstData text)
{
    const unsigned n = text.Length();
    if (n < cMACLength + 1)
        throw NotAWakeOnLANAdapterInfo();
    const unsigned char shape = text[cMACLength];
    const bool ipv6 = shape == '^';
    if (!((shape == '_' && n <= cIPv4ShapeLimit) || (ipv6 && n <= cIPv6ShapeLimit)))
        throw NotAWakeOnLANAdapterInfo();

    WakeOnLANAdapterInfo adapter;
    adapter.m_MACAddress = TextToMACAddress(Slice(text, 0, cMACLength));

    const unsigned subnetStart = cMACLength + 1;
    const unsigned subnetEnd = FindByte(text, subnetStart, '_');
    if (subnetEnd == ConstData::notFound)
        throw NotAWakeOnLANAdapterInfo();
    const ConstData subnetText = Slice(text, subnetStart, subnetEnd);
    bool canonical = true;
    IPSubnetUnified subnet = AnyIPv4Subnet();
    try {
        subnet = TextToIPSubnet(subnetText);
    } catch (const NonCanonicalSubnetAddress&) {
        canonical = false;
    }

    unsigned flagStart = subnetEnd + 1;
    if (ipv6) {
        IPAddressUnified address = subnet.Address();
        unsigned char prefix = subnet.PrefixLength();
        if (!canonical) {
            const unsigned slash = subnetText.PositionOf('/');
            address = TextToIPAddress(Slice(subnetText, 0, slash));
            const ConstData length = Slice(subnetText, slash + 1, subnetText.Length());
            prefix = static_cast<unsigned char>(ReadAsciiDecimalNumeral(length));
        }
        adapter.m_Address = address;
        try {
            adapter.m_Subnet = IPSubnetUnified(address.maskThisAddress(prefix, false), prefix);
        } catch (const NonCanonicalSubnetAddress&) {
            adapter.m_Subnet = AnyIPv4Subnet();
        }
    } else {
        adapter.m_Subnet = subnet;
        const unsigned addressEnd = FindByte(text, flagStart, '_');
        if (addressEnd == ConstData::notFound)
            throw NotAWakeOnLANAdapterInfo();
        adapter.m_Address = TextToIPAddress(Slice(text, flagStart, addressEnd));
        flagStart = addressEnd + 1;
    }
    adapter.m_IsWakeOnLANForwarder = ReadFlag(Slice(text, flagStart, n));
    return adapter;
}

WakeOnLANAdapterInfo TextToWakeOnLANAdapterInfo(const UStringRef<UTF8>& text)
{
    return TextToWakeOnLANAdapterInfo(EncodingCast<ConstData>(text));
}

NullOr<WakeOnLANAdapterInfo> SelectAdapterForAddress(const std::vector<WakeOnLANAdapterInfo>& adapters,
                                                     const IPAddressUnified& address)
{
    for (const auto& adapter : adapters)
        if (adapter.m_Address == address)
            return adapter;
    return NullOr<WakeOnLANAdapterInfo>();
}

NullOr<WakeOnLANAdapterInfo> SelectPersistentAdapterForAddress(const std::vector<WakeOnLANAdapterInfo>& adapters,
                                                               const UStringRef<UTF8>& addressText)
{
    IPAddressUnified address = TryUTextToIPAddress(addressText);
    if (!address.isSet())
        return NullOr<WakeOnLANAdapterInfo>();
    address.unmapToIPV4();
    for (const auto& adapter : adapters)
        if (adapter.m_Address.isIPV6() == address.isIPV6() &&
            std::memcmp(adapter.m_Address.Bytes(), address.Bytes(), 16) == 0)
            return adapter;
    return NullOr<WakeOnLANAdapterInfo>();
}
