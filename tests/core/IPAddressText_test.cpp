#include "core/IPAddressText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/AsciiNumerals.h"

namespace {

ConstData Bytes(const std::string& s) { return ConstData(s.data(), s.size()); }

std::string Write(const IPAddressUnified& a, enumIPAddressToTextFormat format = IPAddressToTextCompressed,
                  unsigned char separator = 0, bool withZone = true, bool asIPv6 = false) {
    const auto t = IPAddressToText(a, asIPv6, format, separator, withZone, 0);
    return std::string(t.CString(), t.Length());
}

std::string Read(const std::string& text) {
    const IPAddressUnified a = TryTextToIPAddress(Bytes(text));
    if (!a.isSet()) return "<fail>";
    return (a.isIPV6() ? "v6 " : "v4 ") + Write(a, IPAddressToTextFullGroups);
}

}  // namespace

TEST(IPAddressText, ReadsTheForms) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"192.168.0.1", "v4 192.168.0.1"},
        {"010.1.1.1", "v4 10.1.1.1"},
        {"0.0.0.0", "v4 0.0.0.0"},
        {"255.255.255.255%eth0", "v4 255.255.255.255"},  // an IPv4 zone is dropped
        {std::string("10.0.0.1\0junk", 13), "v4 10.0.0.1"},
        {"::1", "v6 0000:0000:0000:0000:0000:0000:0000:0001"},
        {"::", "v6 0000:0000:0000:0000:0000:0000:0000:0000"},
        {"fe80::1%4", "v6 fe80:0000:0000:0000:0000:0000:0000:0001%4"},
        {"fe80::1%eth0.12345678", "v6 fe80:0000:0000:0000:0000:0000:0000:0001%eth0.12345"},
        {"::ffff:10.1.2.3", "v6 0000:0000:0000:0000:0000:ffff:0a01:0203"},
        {"1:2:3:4:5:6::7", "v6 0001:0002:0003:0004:0005:0006:0000:0007"},
        {"1:2:3:4:5:6:7:8", "v6 0001:0002:0003:0004:0005:0006:0007:0008"},
        {"FE80:0000:0:0::ABCD", "v6 fe80:0000:0000:0000:0000:0000:0000:abcd"},
        {"1:2:3:4:5:6:1.2.3.4", "v6 0001:0002:0003:0004:0005:0006:0102:0304"},
        {"::1.2.3.4", "v6 0000:0000:0000:0000:0000:0000:0102:0304"},
        {"1::1.2.3.4%9", "v6 0001:0000:0000:0000:0000:0000:0102:0304%9"},
        // A text that ends in "::", as the writer produces it.
        {"2001:db8::", "v6 2001:0db8:0000:0000:0000:0000:0000:0000"},
        {"1:2:3:4:5:6:7::", "v6 0001:0002:0003:0004:0005:0006:0007:0000"},
        {"::2:3:4:5:6:7:8", "v6 0000:0002:0003:0004:0005:0006:0007:0008"},
        {"1::", "v6 0001:0000:0000:0000:0000:0000:0000:0000"},
        {"1:2:3:4:5:6:7::%3", "v6 0001:0002:0003:0004:0005:0006:0007:0000%3"},
        {"fe80::%eth1", "v6 fe80:0000:0000:0000:0000:0000:0000:0000%eth1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(c.text), c.expected) << c.text;
}

TEST(IPAddressText, Rejections) {
    const std::vector<std::string> texts = {"1.2.3.256", "1.2.3", "1.2.3.4.5", "1.2.3.4.", ".1.2.3.4", "1..2.3", "1:2:3", "1::2::3",
          "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "g::1", "", std::string("\0::1", 4),
          ":::", "1:::2", "2001:db8:", "2001:db8:%1", "1:2:3:4:5:6:7::1%3", "1:2:3:4:5:6:7:8::%3", ":1:2", "12345::1", "1:2:3:4:5:6:7:1.2.3.4", "1.2.3.4::", "::1.2.3",
          "1.2.3.4:5:6", " ::1", "::1 ", "::1/64", "localhost", "1:2:3:4:5:6:7:8:", "-1.2.3.4"};
    for (const std::string& text : texts) {
        EXPECT_EQ(Read(text), "<fail>") << text;
        EXPECT_THROW(TextToIPAddress(Bytes(text)), NotAnIPAddress) << text;
    }
    EXPECT_THROW(TextToIPAddress(ConstData()), NotAnIPAddress);
    EXPECT_FALSE(TryTextToIPAddress(ConstData()).isSet());
    const char text[] = "1.2.3.4";
    EXPECT_FALSE(TryTextToIPAddress(ConstData(reinterpret_cast<const unsigned char*>(text), nullptr)).isSet());
    EXPECT_FALSE(TryTextToIPAddress(ConstData(text + 7, text)).isSet());
    EXPECT_FALSE(TryUTextToIPAddress(U8("")).isSet());
    EXPECT_EQ(Write(UTextToIPAddress(U8("10.9.8.7"))), "10.9.8.7");
}

TEST(IPAddressText, WritesTheFormats) {
    const auto v6 = [](const char* t) { return TextToIPAddress(ConstData(t, std::strlen(t))); };
    EXPECT_EQ(Write(IPAddressUnified(10, 0, 0, 1)), "10.0.0.1");
    EXPECT_EQ(Write(IPAddressUnified(10, 0, 0, 1), IPAddressToTextCompressed, '-'), "10-0-0-1");
    EXPECT_EQ(Write(v6("::1")), "::1");
    EXPECT_EQ(Write(v6("fe80::1")), "fe80::1");
    EXPECT_EQ(Write(v6("2001:db8::")), "2001:db8::");
    EXPECT_EQ(Write(v6("1:0:0:2:0:0:0:3")), "1:0:0:2::3");
    EXPECT_EQ(Write(v6("1:0:2:3:4:5:6:7")), "1::2:3:4:5:6:7");
    EXPECT_EQ(Write(v6("1:0:0:2:2:0:0:3")), "1::2:2:0:0:3");  // of equal runs the first
    EXPECT_EQ(Write(v6("::")), "::");
    EXPECT_EQ(Write(v6("1:2:3:4:5:6:7:8")), "1:2:3:4:5:6:7:8");
    EXPECT_EQ(Write(v6("1:0:0:2:0:0:0:3"), IPAddressToTextFullGroups),
              "0001:0000:0000:0002:0000:0000:0000:0003");
    EXPECT_EQ(Write(v6("::ffff:10.1.2.3"), IPAddressToTextCompressedIPv4Tail), "::ffff:10.1.2.3");
    EXPECT_EQ(Write(v6("::ffff:10.1.2.3"), IPAddressToTextIPv4Tail), "0:0:0:0:0:ffff:10.1.2.3");
    EXPECT_EQ(Write(v6("::10.1.2.3"), IPAddressToTextCompressedIPv4Tail), "::10.1.2.3");
    EXPECT_EQ(Write(v6("1:2:3:4:5:0:1.2.3.4"), IPAddressToTextCompressedIPv4Tail), "1:2:3:4:5::1.2.3.4");
    EXPECT_EQ(Write(v6("1::2"), IPAddressToTextCompressed, '-'), "1-0-0-0-0-0-0-2");  // no compression without ":"
    EXPECT_EQ(Write(v6("fe80::1%4")), "fe80::1%4");
    EXPECT_EQ(Write(v6("fe80::1%4"), IPAddressToTextCompressed, 0, false), "fe80::1");
    const auto zoned = IPAddressToText(v6("fe80::1%4"), false, IPAddressToTextCompressed, 0, true, '_');
    EXPECT_EQ(std::string(zoned.CString(), zoned.Length()), "fe80::1_4");
    EXPECT_EQ(Write(IPAddressUnified(10, 1, 2, 3), IPAddressToTextCompressedIPv4Tail, 0, false, true), "::10.1.2.3");
    // The longest text fits the 60-byte window.
    const std::string longest = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%abcdefghij";
    EXPECT_EQ(Write(TextToIPAddress(Bytes(longest)), IPAddressToTextFullGroups), longest);
}

TEST(IPAddressText, EveryWrittenTextReadsBack) {
    std::mt19937 random(12345);
    for (int i = 0; i < 20000; ++i) {
        local_in_addr6 bytes;
        for (int g = 0; g < 8; ++g) {
            // Mostly zero groups, so that runs of every length and position occur.
            const uint32_t value = random() % 3 == 0 ? random() % 0x10000 : 0;
            bytes.bytes[2 * g] = static_cast<unsigned char>(value >> 8);
            bytes.bytes[2 * g + 1] = static_cast<unsigned char>(value);
        }
        const IPAddressUnified a(bytes, random() % 4 == 0 ? ConstData("7") : ConstData());
        for (enumIPAddressToTextFormat format : {IPAddressToTextFullGroups, IPAddressToTextIPv4Tail,
                                                 IPAddressToTextCompressed, IPAddressToTextCompressedIPv4Tail}) {
            const std::string text = Write(a, format);
            const IPAddressUnified back = TryTextToIPAddress(Bytes(text));
            ASSERT_TRUE(back.isSet()) << text;
            ASSERT_TRUE(back.isIPV6()) << text;
            ASSERT_EQ(back, a) << text;
            // Our text agrees with the system's reading of it.
            if (a.Zone().Length() == 0) {
                unsigned char system[16];
                ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), system), 1) << text;
                ASSERT_EQ(std::memcmp(system, a.Bytes(), 16), 0) << text;
            }
        }
    }
    for (uint32_t v : {0u, 1u, 0x7F000001u, 0xC0A80001u, 0xFFFFFFFFu}) {
        const IPAddressUnified a(v >> 24, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
        EXPECT_EQ(TextToIPAddress(Bytes(Write(a))), a);
    }
}

TEST(IPAddressText, Pieces) {
    const AddrPiece first(AddrPiece::textStart, ConstData("fe80:1"));
    EXPECT_TRUE(first.valid && first.hexGroup && !first.decimalOctet);
    EXPECT_EQ(first.hexValue, 0xfe80u);
    EXPECT_EQ(first.separatorAfter, ':');
    EXPECT_EQ(std::string(first.rest.Chars(), first.rest.Length()), "1");
    const AddrPiece octet(':', ConstData("10.1"));
    EXPECT_TRUE(octet.valid && octet.decimalOctet && !octet.hexGroup);
    EXPECT_EQ(octet.decimalValue, 10u);
    const AddrPiece bad(AddrPiece::textStart, ConstData("1x.2"));
    EXPECT_FALSE(bad.valid);
    const AddrPiece empty(':', ConstData(":1"));
    EXPECT_TRUE(empty.hexGroup && empty.length == 0);
}

TEST(IPAddressText, Subnets) {
    const IPSubnetUnified net = TextToIPSubnet(ConstData("10.1.0.0/16"));
    EXPECT_EQ(net.PrefixLength(), 16);
    EXPECT_EQ(Write(net.Address()), "10.1.0.0");
    EXPECT_EQ(UTextToIPSubnet(U8("fe80::/10")).PrefixLength(), 10);
    EXPECT_THROW(TextToIPSubnet(ConstData("10.1.0.0")), NotAnIPSubnet);
    EXPECT_THROW(TextToIPSubnet(ConstData("10.1.0.1/16")), NonCanonicalSubnetAddress);
    EXPECT_THROW(TextToIPSubnet(ConstData("10.1.0.0/300")), SubnetPrefixLengthTooLarge);
    EXPECT_THROW(TextToIPSubnet(ConstData("10.1.0.0/33")), SubnetPrefixLengthTooLarge);
    EXPECT_THROW(TextToIPSubnet(ConstData("fe80::/129")), SubnetPrefixLengthTooLarge);
    EXPECT_THROW(TextToIPSubnet(ConstData("10.1.0.0/")), NotANumeral);
    EXPECT_THROW(TextToIPSubnet(ConstData("10.1.0.0/1x")), NotANumeral);
    EXPECT_THROW(TextToIPSubnet(ConstData("10.1.0.0/99999999999")), NumeralTooLarge);
    EXPECT_THROW(TextToIPSubnet(ConstData("10.1.0/16")), NotAnIPAddress);
    EXPECT_THROW(TextToIPSubnet(Bytes(std::string(61, '1'))), NotAnIPSubnet);
}
