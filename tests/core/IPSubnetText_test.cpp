#include "core/IPSubnetText.h"

#include <gtest/gtest.h>

#include <string>

#include "core/NotANumeral.h"

namespace {
template <unsigned N>
std::string Text(const USAsciiStringOfCapacity<N>& t) {
    return std::string(t.CString(), t.Length());
}
ConstData Bytes(const char* s) { return ConstData(s, std::char_traits<char>::length(s)); }
}  // namespace

TEST(IPSubnetText, WritesAddressSlashPrefix) {
    EXPECT_EQ(Text(IPSubnetToText(IPSubnetUnified(IPAddressUnified(10, 1, 0, 0), 16))), "10.1.0.0/16");
    const IPSubnetUnified v6(TextToIPAddress(ConstData("fe80::1%4")), 128);
    EXPECT_EQ(Text(IPSubnetToText(v6)), "fe80::1/128");
    EXPECT_EQ(Text(IPSubnetToText(v6, false, IPAddressToTextCompressed, 0, true, 0)), "fe80::1%4/128");
    EXPECT_EQ(Text(IPSubnetToText(IPSubnetUnified(IPAddressUnified(10, 0, 0, 0), 8), false,
                                  IPAddressToTextCompressed, '-')),
              "10-0-0-0/8");
    // The longest address text with a three-digit prefix fits.
    const IPSubnetUnified longest(TextToIPAddress(ConstData("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%abcdefghij")), 128);
    EXPECT_EQ(Text(IPSubnetToText(longest, false, IPAddressToTextFullGroups, 0, true, 0)),
              "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%abcdefghij/128");
    // What is written reads back.
    EXPECT_TRUE(TextToIPSubnet(IPSubnetToText(IPSubnetUnified(IPAddressUnified(192, 168, 4, 0), 22))) ==
                IPSubnetUnified(IPAddressUnified(192, 168, 4, 0), 22));
}

TEST(MACAddressText, WritesSixBytes) {
    EXPECT_EQ(Text(MACAddressToText(MACAddress(0x00155DFE0A01ull))), "00-15-5d-fe-0a-01");
    EXPECT_EQ(Text(MACAddressToText(MACAddress(0xFFFFFFFFFFFFull))), "ff-ff-ff-ff-ff-ff");
    EXPECT_EQ(Text(MACAddressToText(MACAddress(0))), "00-00-00-00-00-00");
}

TEST(MACAddressText, Reads) {
    EXPECT_EQ(TextToMACAddress(Bytes("00-15-5D-FE-0A-01")).Value(), 0x00155DFE0A01ull);
    EXPECT_EQ(TextToMACAddress(Bytes("0-15-5d-fe-a-1")).Value(), 0x00155DFE0A01ull);
    EXPECT_EQ(TextToMACAddress(Bytes("000-15-5d-fe-0a-1")).Value(), 0x00155DFE0A01ull);
    EXPECT_EQ(UTextToMACAddress(U8("ff-ff-ff-ff-ff-ff")).Value(), 0xFFFFFFFFFFFFull);
    const MACAddress a(0x0123456789ABull);
    EXPECT_EQ(TextToMACAddress(MACAddressToText(a)), a);
    for (const char* text : {"00:15:5d:fe:0a:01", "00-15-5d-fe-0a-01-02", "100-1-1-1-1-1", "1-1-1-1-1-100",
                             "1-2-3-4-5", "", "0000000000000000000"})
        EXPECT_THROW(TextToMACAddress(Bytes(text)), NotAMACAddress) << text;
    for (const char* text : {"00--5d-fe-0a-01", "1-2-3-4-5-", "1-2-3-4-5-6-", "1-2-3-4-5-g", "1-2-3-4-5- 6"})
        EXPECT_THROW(TextToMACAddress(Bytes(text)), NotANumeral) << text;
}
