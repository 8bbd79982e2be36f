#pragma once

// Text of two network values the relay stores and forwards: a subnet as address "/" prefix length, and a
// 48-bit Ethernet MAC address as six hexadecimal bytes joined by "-". The subnet reader is TextToIPSubnet
// (core/IPAddressText.h).

#include <cstdint>

#include "core/ConstData.h"
#include "core/ConstDataOfCapacity.h"
#include "core/DebuggableException.h"
#include "core/IPAddressText.h"
#include "text/UStringRef.h"

// The first byte of the written form in bits 40-47, the last in bits 0-7; the upper 16 bits are 0.
class MACAddress {
public:
    constexpr explicit MACAddress(uint64_t value = 0) : m_value(value & 0xFFFFFFFFFFFFull) {}
    constexpr uint64_t Value() const { return m_value; }
    friend constexpr bool operator==(MACAddress a, MACAddress b) { return a.m_value == b.m_value; }
    friend constexpr bool operator!=(MACAddress a, MACAddress b) { return a.m_value != b.m_value; }

private:
    uint64_t m_value;
};

class NotAMACAddress : public DebuggableException {};

// "{a}/{s}": the address written with the five options of IPAddressToText, then the prefix length.
USAsciiStringOfCapacity<68> IPSubnetToText(const IPSubnetUnified& subnet, bool asIPv6 = false,
                                           enumIPAddressToTextFormat format = IPAddressToTextCompressed,
                                           unsigned char separator = 0, bool withZone = false,
                                           unsigned char zoneSeparator = 0);

// Six bytes of two lower-case hexadecimal digits joined by "-": 17 characters.
USAsciiStringOfCapacity<17> MACAddressToText(MACAddress address);
// Fields of one or more hexadecimal digits of either case, joined by "-", 17 bytes at most. Throws
// NotAMACAddress for a longer text, fewer than five hyphens or a field of 256 or more, and the numeral
// reader's NotANumeral for an empty field or a byte that is not a hexadecimal digit.
MACAddress TextToMACAddress(ConstData text);
MACAddress UTextToMACAddress(const UStringRef<UTF8>& text);
