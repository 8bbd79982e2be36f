#pragma once

// Text forms of IPAddressUnified and IPSubnetUnified: dotted-decimal IPv4, colon-hexadecimal IPv6 with one
// "::" gap, an IPv4 tail and a zone. IPAddressToText writes them; the subnet writer is in IPSubnetText.h.

#include <cstdint>

#include "core/ConstData.h"
#include "core/ConstDataOfCapacity.h"
#include "core/DebuggableException.h"
#include "core/IPAddressUnified.h"
#include "text/UStringRef.h"

class NotAnIPAddress : public DebuggableException {};
class NotAnIPSubnet : public DebuggableException {};

// The IPv6 layouts: 0 all groups with four digits; 1 an IPv4 tail; 2 "::" compression (the usual one);
// 3 compression and an IPv4 tail. Compression and the tail apply only with ":" as the separator.
enum enumIPAddressToTextFormat : uint32_t {
    IPAddressToTextFullGroups = 0,
    IPAddressToTextIPv4Tail = 1,
    IPAddressToTextCompressed = 2,
    IPAddressToTextCompressedIPv4Tail = 3,
};

// One piece of an address text: the characters up to the next ".", ":", "%", NUL or end.
struct AddrPiece {
    static constexpr unsigned char unread = 0xFF;
    static constexpr unsigned char textStart = '?';

    AddrPiece(unsigned char separatorBefore, ConstData text);

    ConstData rest;  // the text after this piece's separator
    unsigned char separatorAfter = unread;
    unsigned char separatorBefore;
    bool valid = false;
    bool hexGroup = false;
    bool decimalOctet = false;
    uint32_t decimalValue = 0;
    uint32_t hexValue = 0;
    uint32_t length = 0;
};

IPAddressUnified TextToIPAddress(ConstData text);
// The address, or one whose set flag is false when the text is not an address.
IPAddressUnified TryTextToIPAddress(ConstData text);
IPAddressUnified UTextToIPAddress(const UStringRef<UTF8>& text);
IPAddressUnified TryUTextToIPAddress(const UStringRef<UTF8>& text);

USAsciiStringOfCapacity<60> IPAddressToText(const IPAddressUnified& address, bool asIPv6 = false,
                                            enumIPAddressToTextFormat format = IPAddressToTextCompressed,
                                            unsigned char separator = 0, bool withZone = false,
                                            unsigned char zoneSeparator = 0);

// address "/" prefix length; throws NotAnIPSubnet, NotAnIPAddress, the numeral errors for the prefix,
// SubnetPrefixLengthTooLarge and NonCanonicalSubnetAddress.
IPSubnetUnified TextToIPSubnet(ConstData text);
IPSubnetUnified UTextToIPSubnet(const UStringRef<UTF8>& text);
