#include "core/IPAddressUnified.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/IPAddressText.h"

namespace {

std::string Text(const IPAddressUnified& a) {
    const auto t = IPAddressToText(a, false, IPAddressToTextCompressed, 0, true, 0);
    return std::string(t.CString(), t.Length());
}
std::string Text(ConstData d) { return std::string(d.Chars(), d.Length()); }
std::string Text(const UStringRef<UTF8>& t) { return std::string(t.begin(), t.end()); }

IPAddressUnified V6(const char* text) { return TextToIPAddress(ConstData(text, std::strlen(text))); }

}  // namespace

TEST(IPAddressUnified, LayoutAndConstruction) {
    const IPAddressUnified unset;
    EXPECT_FALSE(unset.isSet());
    const IPAddressUnified any4(false, true);
    EXPECT_TRUE(any4.isSet() && !any4.isIPV6() && any4.isAnyAddress());
    EXPECT_EQ(Text(any4), "0.0.0.0");
    EXPECT_EQ(Text(IPAddressUnified(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1)), "2001:db8::1");

    local_in_addr6 raw = {};
    raw.bytes[0] = 0xfe;
    raw.bytes[1] = 0x80;
    raw.bytes[15] = 1;
    const IPAddressUnified zoned(raw, ConstData("eth0.12345678"));  // cut to 10 bytes
    EXPECT_EQ(Text(zoned.Zone()), "eth0.12345");
    EXPECT_EQ(Text(zoned), "fe80::1%eth0.12345");

    // Overlaid bytes: twelve zero bytes and no zone make an IPv4 address, so :: and ::1 read as IPv4.
    OverlaidIpv4And6AddressBytes overlaid = {};
    overlaid.bytes[15] = 1;
    EXPECT_EQ(Text(IPAddressUnified(overlaid, ConstData())), "0.0.0.1");
    EXPECT_FALSE(IPAddressUnified(overlaid, ConstData()).isIPV6());
    EXPECT_TRUE(IPAddressUnified(overlaid, ConstData("3")).isIPV6());
}

TEST(IPAddressUnified, FromSocketAddresses) {
    UnifiedSockAddr sa;
    std::memset(&sa, 0, sizeof sa);
    sa.ipv4.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &sa.ipv4.sin_addr);
    EXPECT_EQ(IPAddressUnified(sa), IPAddressUnified(10, 1, 2, 3));

    std::memset(&sa, 0, sizeof sa);
    sa.ipv6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &sa.ipv6.sin6_addr);
    sa.ipv6.sin6_scope_id = 4;
    EXPECT_EQ(Text(IPAddressUnified(sa)), "fe80::1%4");
    sa.ipv6.sin6_scope_id = 0;
    EXPECT_EQ(Text(IPAddressUnified(sa)), "fe80::1");

    sa.generic.sa_family = AF_UNIX;
    EXPECT_FALSE(IPAddressUnified(sa).isSet());
}

TEST(IPAddressUnified, MappingAndLoopback) {
    IPAddressUnified mapped = V6("::ffff:10.1.2.3");
    const IPAddressUnified plain(10, 1, 2, 3);
    EXPECT_FALSE(mapped == plain);
    EXPECT_TRUE(mapped.mappedEQ(plain) && plain.mappedEQ(mapped));
    EXPECT_FALSE(V6("::ffff:10.1.2.4").mappedEQ(plain));
    EXPECT_FALSE(mapped.mappedEQ(V6("::10.1.2.3")));  // mapped against plain IPv6
    EXPECT_TRUE(plain.mappedLT(V6("::ffff:10.1.2.4")));
    EXPECT_FALSE(V6("::ffff:10.1.2.4").mappedLT(plain));
    EXPECT_TRUE(V6("::ffff:10.1.2.2").mappedLT(plain));

    IPAddressUnified copy = mapped;
    EXPECT_TRUE(copy.unmapToIPV4());
    EXPECT_EQ(copy, plain);
    EXPECT_FALSE(copy.unmapToIPV4());
    IPAddressUnified back = plain;
    EXPECT_TRUE(back.mapIPV4IntoIPV6());
    EXPECT_EQ(back, mapped);
    EXPECT_FALSE(back.mapIPV4IntoIPV6());
    IPAddressUnified unset;
    EXPECT_FALSE(unset.mapIPV4IntoIPV6());

    EXPECT_TRUE(IPAddressUnified(127, 0, 0, 1).isLoopbackAddress());
    EXPECT_FALSE(IPAddressUnified(127, 0, 0, 2).isLoopbackAddress());
    EXPECT_TRUE(V6("::1").isLoopbackAddress());
    EXPECT_TRUE(V6("::ffff:127.0.0.1").isLoopbackAddress());
    EXPECT_FALSE(V6("::1%2").isLoopbackAddress());
    EXPECT_FALSE(V6("::2").isLoopbackAddress());

    EXPECT_EQ(Text(IPAddressUnified::LocalLoopbackPreferredFamily(ResolveHostAddressesIpv6ThenIpv4)), "::1");
    EXPECT_EQ(Text(IPAddressUnified::LocalLoopbackPreferredFamily(ResolveHostAddressesIpv6Mode2)), "::1");
    EXPECT_EQ(Text(IPAddressUnified::LocalLoopbackPreferredFamily(ResolveHostAddressesDefault)), "127.0.0.1");
    EXPECT_EQ(Text(IPAddressUnified::LocalLoopbackPreferredFamily(ResolveHostAddressesOnlyIpv4)), "127.0.0.1");
    EXPECT_EQ(Text(IPAddressUnified::LocalLoopbackPreferredFamilyString(ResolveHostAddressesIpv6ThenIpv4, true)), "[::1]");
    EXPECT_EQ(Text(IPAddressUnified::LocalLoopbackPreferredFamilyString(ResolveHostAddressesIpv6Mode2, false)), "::1");
    EXPECT_EQ(Text(IPAddressUnified::LocalLoopbackPreferredFamilyString(ResolveHostAddressesOnlyIpv4, true)), "127.0.0.1");

    EXPECT_TRUE(IPAddressUnified::isThisAnIPAddress(ConstData("fe80::1%4")));
    EXPECT_FALSE(IPAddressUnified::isThisAnIPAddress(ConstData("localhost")));
    const unsigned char zeros[3] = {0, 0, 0};
    const unsigned char some[3] = {0, 1, 0};
    EXPECT_TRUE(IPAddressUnified::isSwatchOfBytesZero(zeros, 3));
    EXPECT_FALSE(IPAddressUnified::isSwatchOfBytesZero(some, 3));
}

TEST(IPAddressUnified, MaskArithmetic) {
    const IPAddressUnified a(192, 168, 1, 77);
    EXPECT_EQ(Text(a.createSubnetMask(20)), "255.255.240.0");
    EXPECT_EQ(a.createSubnetMask(20).prefixLengthOfMask(), 20u);
    EXPECT_EQ(a.createSubnetMask(0).prefixLengthOfMask(), 0u);
    EXPECT_EQ(a.createSubnetMask(99).prefixLengthOfMask(), 32u);
    const IPAddressUnified v6 = V6("2001:db8::1");
    const IPAddressUnified all = v6.createSubnetMask(200);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(all.Bytes()[i], 0xFF);
    EXPECT_EQ(Text(v6.createSubnetMask(33)), "ffff:ffff:8000::");
    EXPECT_EQ(v6.createSubnetMask(33).prefixLengthOfMask(), 33u);

    const IPAddressUnified mask24 = a.createSubnetMask(24);
    EXPECT_EQ(Text(a.maskThisAddress(mask24, false)), "192.168.1.0");
    EXPECT_EQ(Text(a.maskThisAddress(24, true)), "0.0.0.77");
    EXPECT_EQ(a.maskThisAddress(v6.createSubnetMask(24), false), a);  // families differ: unchanged
    EXPECT_EQ(Text(V6("fe80::1:2%3").maskThisAddress(64, false)), "fe80::%3");

    EXPECT_EQ(Text(a.createBroadcastAddress(mask24, 0, 0)), "192.168.1.255");
    EXPECT_EQ(mask24.BroadcastAddressCountOfThisMask(), 255u);
    EXPECT_EQ(a.createSubnetMask(32).BroadcastAddressCountOfThisMask(), 0u);
    EXPECT_EQ(v6.createSubnetMask(120).BroadcastAddressCountOfThisMask(), 255u);
    EXPECT_EQ(Text(v6.createBroadcastAddress(v6.createSubnetMask(64), 2, 1)), "ff02::1");

    EXPECT_EQ(Text(IPAddressUnified(10, 0, 0, 255).incrementAddress(1)), "10.0.1.0");
    EXPECT_EQ(Text(IPAddressUnified(255, 255, 255, 255).incrementAddress(1)), "0.0.0.0");
    EXPECT_EQ(Text(IPAddressUnified(10, 0, 0, 250).incrementAddress(10)), "10.0.1.4");
    EXPECT_EQ(Text(V6("::ffff").incrementAddress(1)), "::1:0");
    EXPECT_EQ(Text(V6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").incrementAddress(2)), "::1");
}

TEST(IPAddressUnified, Ordering) {
    std::vector<IPAddressUnified> ascending = {
        IPAddressUnified(0, 0, 0, 0), IPAddressUnified(10, 0, 0, 1), IPAddressUnified(255, 255, 255, 255),
        V6("::"), V6("::1"), V6("fe80::1"), V6("fe80::1%1"), V6("fe80::1%10"), V6("fe80::1%2"),
    };
    for (size_t i = 0; i < ascending.size(); ++i)
        for (size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
        }
    EXPECT_EQ(IPAddressUnified(false, false), IPAddressUnified(false, true));  // the set flag is not compared
}

TEST(IPAddressUnified, Streamers) {
    const unsigned char four[5] = {0x0A, 0x01, 0x02, 0x03, 0x99};
    IPAddressUnified read4(false, false);
    const ConstData rest = ConstData(four, 5) >> VariableSizedAddressOnlyStreamer(read4);
    EXPECT_EQ(read4, IPAddressUnified(10, 1, 2, 3));
    EXPECT_TRUE(read4.isSet());
    EXPECT_EQ(rest.Length(), 1u);

    IPAddressUnified read6(true, false);
    ConstBuffer cursor(ConstData(four, 5));
    cursor >> VariableSizedAddressOnlyStreamer(read6);  // too few bytes: the rest stays zero
    EXPECT_TRUE(read6.isIPV6());
    EXPECT_EQ(Text(read6), "a01:203:9900::");
    EXPECT_TRUE(cursor.AtEnd());

    unsigned char wire[32];
    Data out(wire, sizeof wire);
    const IPAddressUnified loopback6 = V6("::1");
    EXPECT_EQ((out << FixedSizeAddressOnlyStreamer(loopback6)).Length(), 16u);
    IPAddressUnified back;
    ConstData(wire, 16u) >> FixedSizeAddressOnlyStreamer(back);
    EXPECT_EQ(Text(back), "0.0.0.1");  // the overlaid form cannot tell ::1 from 0.0.0.1

    const IPAddressUnified zoned = V6("fe80::1%4");
    BufferOfSize<32> buffer;
    buffer << FixedSizeAddressAndZoneIndexStreamer(zoned);
    EXPECT_EQ(buffer.FilledLength(), 26u);
    EXPECT_EQ(buffer.Filled()[16], '4');
    EXPECT_EQ(buffer.Filled()[17], 0);
    IPAddressUnified zonedBack;
    const ConstData after = buffer.Filled() >> FixedSizeAddressAndZoneIndexStreamer(zonedBack);
    EXPECT_EQ(zonedBack, zoned);
    EXPECT_EQ(after.Length(), 0u);

    BufferOfSize<8> small;
    small << VariableSizedAddressOnlyStreamer(read4);
    EXPECT_EQ(small.FilledLength(), 4u);
    Data tiny(wire, 3u);
    EXPECT_EQ((tiny << VariableSizedAddressOnlyStreamer(read4)).Length(), 0u);
}

TEST(IPSubnetUnified, RefusesNonCanonicalAndOverlong) {
    const IPSubnetUnified net(IPAddressUnified(10, 1, 2, 0), 24);
    EXPECT_EQ(net.PrefixLength(), 24);
    EXPECT_EQ(Text(net.Mask()), "255.255.255.0");
    EXPECT_THROW(IPSubnetUnified(IPAddressUnified(10, 1, 2, 1), 24), NonCanonicalSubnetAddress);
    EXPECT_THROW(IPSubnetUnified(IPAddressUnified(10, 1, 2, 0), 33), SubnetPrefixLengthTooLarge);
    EXPECT_NO_THROW(IPSubnetUnified(IPAddressUnified(10, 1, 2, 3), 32));
    EXPECT_NO_THROW(IPSubnetUnified(IPAddressUnified(0, 0, 0, 0), 0));
    EXPECT_THROW(IPSubnetUnified(V6("fe80::"), 129), SubnetPrefixLengthTooLarge);
    EXPECT_NO_THROW(IPSubnetUnified(V6("fe80::1"), 64));  // IPv6 host bits are not checked
    EXPECT_TRUE(IPSubnetUnified(IPAddressUnified(10, 0, 0, 0), 8) < IPSubnetUnified(IPAddressUnified(10, 0, 0, 0), 9));
    EXPECT_TRUE(IPSubnetUnified(IPAddressUnified(10, 0, 0, 0), 9) < IPSubnetUnified(IPAddressUnified(11, 0, 0, 0), 8));
    EXPECT_TRUE(net == IPSubnetUnified(IPAddressUnified(10, 1, 2, 0), 24));
    EXPECT_TRUE(net != IPSubnetUnified(IPAddressUnified(10, 1, 2, 0), 23));
}
