#include <gtest/gtest.h>

#include "RegistrationTestSupport.h"
#include "core/AsciiNumerals.h"
#include "core/IPAddressText.h"
#include "core/NotANumeral.h"
#include "registration/WakeOnLANAdapterInfo.h"

using namespace registrationtest;

namespace {

const std::string mac = "02-11-22-33-44-55";

WakeOnLANAdapterInfo Read(const std::string& text) { return TextToWakeOnLANAdapterInfo(Ref(text)); }
std::string Write(const WakeOnLANAdapterInfo& adapter) { return Str(WakeOnLANAdapterInfoToText(adapter)); }
IPAddressUnified Address(const std::string& text) { return UTextToIPAddress(Ref(text)); }
std::string Text(const IPAddressUnified& a) { return Str(IPAddressToText(a, false, IPAddressToTextCompressed, 0, true)); }
std::string Text(const IPSubnetUnified& s) { return Str(IPSubnetToText(s)); }

struct TextCase {
    std::string text;
    std::string address;
    std::string subnet;
    bool forwarder;
    std::string written;  // what writing the value read gives
};

}  // namespace

TEST(WakeOnLANAdapterInfo, TextFormsReadAndWrite)
{
    const TextCase cases[] = {
        {mac + "_10.1.0.0/16_10.1.2.3_1", "10.1.2.3", "10.1.0.0/16", true, mac + "_10.1.0.0/16_10.1.2.3_1"},
        {mac + "^2001:db8::5/64_0", "2001:db8::5", "2001:db8::/64", false, mac + "^2001:db8::5/64_0"},
        {mac + "^fe80::1%eth0/64_1", "fe80::1%eth0", "fe80::/64", true, mac + "^fe80::1%eth0/64_1"},
        // Host bits in an IPv4 subnet: the subnet is dropped, not the adapter.
        {mac + "_10.1.2.3/16_10.1.2.3_0", "10.1.2.3", "0.0.0.0/0", false, mac + "_0.0.0.0/0_10.1.2.3_0"},
        {"02-11-22-33-44-5A_10.0.0.0/8_10.0.0.1_1", "10.0.0.1", "10.0.0.0/8", true,
         "02-11-22-33-44-5a_10.0.0.0/8_10.0.0.1_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const WakeOnLANAdapterInfo adapter = Read(c.text);
        EXPECT_EQ(Text(adapter.m_Address), c.address);
        EXPECT_EQ(Text(adapter.m_Subnet), c.subnet);
        EXPECT_EQ(adapter.m_IsWakeOnLANForwarder, c.forwarder);
        EXPECT_EQ(adapter.m_MACAddress, TextToMACAddress(ConstData(c.text.data(), 17)));
        EXPECT_EQ(Write(adapter), c.written);
        EXPECT_EQ(Read(c.written), adapter);
    }
}

TEST(WakeOnLANAdapterInfo, RefusesMalformedText)
{
    const std::string ipv4 = mac + "_10.1.0.0/16_10.1.2.3_";
    const std::string ipv4Body = mac + "_100.100.100.0/24_100.100.100.100_";
    const std::string tooLong4 = ipv4Body + std::string(55 - ipv4Body.size(), '1');
    ASSERT_EQ(tooLong4.size(), 55u);
    const std::string ipv6Body = mac + "^2001:db8:1111:2222:3333:4444:5555:6666/128_";
    const std::string tooLong6 = ipv6Body + std::string(75 - ipv6Body.size(), '0');
    ASSERT_EQ(tooLong6.size(), 75u);
    for (const std::string& text : {tooLong4, tooLong6, ipv4 + "true", ipv4 + "01", ipv4, mac + "_10.1.0.0/16_10.1.2.3",
                                    mac + "_10.1.0.0/16", mac, mac + "-10.1.0.0/16_10.1.2.3_1", std::string()}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Read(text), NotAWakeOnLANAdapterInfo);
    }
    EXPECT_THROW(Read("02:11:22:33:44:55_10.1.0.0/16_10.1.2.3_1"), NotAMACAddress);
    EXPECT_THROW(Read(mac + "_10.1.0.0_10.1.2.3_1"), NotAnIPSubnet);
    EXPECT_THROW(Read(mac + "_10.1.0.0/16_10.1.2.x_1"), NotAnIPAddress);
    EXPECT_THROW(Read(mac + "_10.1.0.0/40_10.1.2.3_1"), SubnetPrefixLengthTooLarge);
}

TEST(WakeOnLANAdapterInfo, SelectsAdaptersByAddress)
{
    const std::vector<WakeOnLANAdapterInfo> adapters = {
        Read(mac + "_192.168.0.0/24_192.168.0.9_0"),
        Read("02-11-22-33-44-66_10.1.0.0/16_10.1.2.3_1"),
        Read("02-11-22-33-44-77^fe80::1%eth0/64_1"),
    };
    EXPECT_EQ(SelectAdapterForAddress(adapters, Address("10.1.2.3")).Value(), adapters[1]);
    EXPECT_TRUE(SelectAdapterForAddress(adapters, Address("10.1.2.4")).IsNull());
    EXPECT_TRUE(SelectAdapterForAddress({}, Address("10.1.2.3")).IsNull());
    // The zone counts for the registration's adapter, not for the persistent connection's.
    EXPECT_TRUE(SelectAdapterForAddress(adapters, Address("fe80::1%eth1")).IsNull());
    EXPECT_EQ(SelectPersistentAdapterForAddress(adapters, U8("fe80::1%eth1")).Value(), adapters[2]);
    EXPECT_EQ(SelectPersistentAdapterForAddress(adapters, U8("::ffff:10.1.2.3")).Value(), adapters[1]);
    EXPECT_TRUE(SelectPersistentAdapterForAddress(adapters, U8("not an address")).IsNull());
    EXPECT_TRUE(SelectPersistentAdapterForAddress(adapters, U8("10.9.9.9")).IsNull());
}
