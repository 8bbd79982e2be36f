#pragma once

// IPAddressUnified: an IPv4 or IPv6 address with an IPv6 zone in one fixed-size value (28 bytes) that can
// be copied, compared, stored in records and written to the wire. IPSubnetUnified adds a prefix length and
// its mask. The text forms are in core/IPAddressText.h.
//
// Upward link: the constructor from a SocketIPAddressNode is declared here and defined with the node in
// platform/SocketIPAddressNode.cpp; only code that links platform/ can call it.

#include <cstdint>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/DebuggableException.h"
#include "core/ResolveHostAddressesOrderingMode.h"
#include "core/UnifiedSockAddr.h"
#include "text/UStringRef.h"

class SocketIPAddressNode;

// 16 IPv6 address bytes in network order.
struct local_in_addr6 {
    unsigned char bytes[16];
};

// 16 address bytes that hold an IPv4 address as twelve zero bytes and its four.
struct OverlaidIpv4And6AddressBytes {
    unsigned char bytes[16];
};

class IPAddressUnified {
public:
    static constexpr unsigned zoneCapacity = 10;

    // Not set, IPv4: the value of a failed conversion.
    IPAddressUnified();
    // The all-zero address of the family with that set flag; (false, true) is 0.0.0.0.
    IPAddressUnified(bool isIPv6, bool isSet);
    IPAddressUnified(unsigned char a, unsigned char b, unsigned char c, unsigned char d);
    IPAddressUnified(uint16_t g0, uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, uint16_t g5, uint16_t g6,
                     uint16_t g7);
    // IPv6 with those bytes; the zone is cut to 10 bytes.
    IPAddressUnified(const local_in_addr6& bytes, ConstData zone);
    // As above, except that twelve leading zero bytes with an empty zone give the IPv4 address of the last four.
    IPAddressUnified(const OverlaidIpv4And6AddressBytes& bytes, ConstData zone);
    // AF_INET and AF_INET6 addresses; a non-zero scope identifier becomes the zone as decimal text. Any other
    // family gives a value that is not set.
    explicit IPAddressUnified(const UnifiedSockAddr& address);
    // The IPv4 address a node was converted from when it holds an IPv4-mapped form and useIPv4 is set;
    // otherwise the node's socket address (defined in platform/).
    IPAddressUnified(const SocketIPAddressNode& node, bool useIPv4);

    bool isIPV6() const { return m_isIPv6; }
    bool isSet() const { return m_isSet; }
    // The 16 address bytes (an IPv4 address in the last four).
    const unsigned char* Bytes() const { return m_address; }
    // The four IPv4 bytes (the last four of the 16).
    ConstData IPv4Bytes() const { return ConstData(m_address + 12, m_address + 16); }
    // The zone text: the bytes before the first NUL, or all 10.
    ConstData Zone() const;

    bool isAnyAddress() const;
    bool isLoopbackAddress() const;
    // IPv6 with bytes 0 to 9 zero and bytes 10 and 11 0xFF.
    bool isIPV4Mapped() const;
    static bool isThisAnIPAddress(ConstData text);
    bool unmapToIPV4();
    bool mapIPV4IntoIPV6();
    static bool isSwatchOfBytesZero(const void* bytes, int32_t n);

    // ::1 for the IPv6 orderings (1 and 2), 127.0.0.1 for the others.
    static IPAddressUnified LocalLoopbackPreferredFamily(ResolveHostAddressesOrderingMode mode);
    // "127.0.0.1" for the IPv4 orderings; "[::1]" (bracketed, for a URL) or "::1" for the IPv6 ones.
    static UStringRef<UTF8> LocalLoopbackPreferredFamilyString(ResolveHostAddressesOrderingMode mode, bool bracketed);

    IPAddressUnified createSubnetMask(unsigned char prefix) const;
    uint32_t prefixLengthOfMask() const;
    IPAddressUnified maskThisAddress(const IPAddressUnified& mask, bool invert) const;
    IPAddressUnified maskThisAddress(unsigned char prefix, bool invert) const;
    IPAddressUnified createBroadcastAddress(const IPAddressUnified& mask, unsigned char a, unsigned char b) const;
    uint32_t BroadcastAddressCountOfThisMask() const;
    IPAddressUnified incrementAddress(unsigned char n) const;

    bool mappedEQ(const IPAddressUnified& other) const;
    bool mappedLT(const IPAddressUnified& other) const;

    friend bool operator==(const IPAddressUnified& a, const IPAddressUnified& b);
    friend bool operator<(const IPAddressUnified& a, const IPAddressUnified& b);

private:
    void setZone(ConstData zone);
    unsigned familyBytes() const { return m_isIPv6 ? 16u : 4u; }
    const unsigned char* familyStart() const { return m_isIPv6 ? m_address : m_address + 12; }
    IPAddressUnified ipv4Part() const;

    bool m_isIPv6;
    bool m_isSet;
    unsigned char m_address[16];
    char m_zone[zoneCapacity];
};

inline bool operator!=(const IPAddressUnified& a, const IPAddressUnified& b) { return !(a == b); }
static_assert(sizeof(IPAddressUnified) == 28, "two flags, 16 address bytes and 10 zone bytes");

// Wire forms of an address in records. Each wraps the address it writes from or reads into.
// 4 or 16 bytes by the address's family, no zone; a read keeps the family the address already has.
struct VariableSizedAddressOnlyStreamer {
    explicit VariableSizedAddressOnlyStreamer(IPAddressUnified& a) : address(&a) {}
    explicit VariableSizedAddressOnlyStreamer(const IPAddressUnified& a) : address(const_cast<IPAddressUnified*>(&a)) {}
    IPAddressUnified* address;
};
// Always the 16 address bytes; read through the overlaid-bytes construction with an empty zone.
struct FixedSizeAddressOnlyStreamer {
    explicit FixedSizeAddressOnlyStreamer(IPAddressUnified& a) : address(&a) {}
    explicit FixedSizeAddressOnlyStreamer(const IPAddressUnified& a) : address(const_cast<IPAddressUnified*>(&a)) {}
    IPAddressUnified* address;
};
// The 16 address bytes, then the 10 zone bytes; read through the overlaid-bytes construction.
struct FixedSizeAddressAndZoneIndexStreamer {
    explicit FixedSizeAddressAndZoneIndexStreamer(IPAddressUnified& a) : address(&a) {}
    explicit FixedSizeAddressAndZoneIndexStreamer(const IPAddressUnified& a)
        : address(const_cast<IPAddressUnified*>(&a)) {}
    IPAddressUnified* address;
};

// Reads return the rest of the data after the bytes used (a ConstBuffer advances); too few bytes leave the
// missing address bytes zero. Writes copy as much as the area holds and return the rest of it.
ConstData operator>>(ConstData in, const VariableSizedAddressOnlyStreamer& s);
ConstData operator>>(ConstData in, const FixedSizeAddressOnlyStreamer& s);
ConstData operator>>(ConstData in, const FixedSizeAddressAndZoneIndexStreamer& s);
ConstBuffer& operator>>(ConstBuffer& in, const VariableSizedAddressOnlyStreamer& s);
ConstBuffer& operator>>(ConstBuffer& in, const FixedSizeAddressOnlyStreamer& s);
ConstBuffer& operator>>(ConstBuffer& in, const FixedSizeAddressAndZoneIndexStreamer& s);
Data operator<<(Data out, const VariableSizedAddressOnlyStreamer& s);
Data operator<<(Data out, const FixedSizeAddressOnlyStreamer& s);
Data operator<<(Data out, const FixedSizeAddressAndZoneIndexStreamer& s);
Buffer& operator<<(Buffer& out, const VariableSizedAddressOnlyStreamer& s);
Buffer& operator<<(Buffer& out, const FixedSizeAddressOnlyStreamer& s);
Buffer& operator<<(Buffer& out, const FixedSizeAddressAndZoneIndexStreamer& s);

class SubnetPrefixLengthTooLarge : public DebuggableException {};
class NonCanonicalSubnetAddress : public DebuggableException {};

class IPSubnetUnified {
public:
    // Refuses a prefix beyond the family's bits, and an IPv4 address with host bits set.
    IPSubnetUnified(const IPAddressUnified& address, unsigned char prefixLength);

    const IPAddressUnified& Address() const { return m_address; }
    unsigned char PrefixLength() const { return m_prefixLength; }
    const IPAddressUnified& Mask() const { return m_mask; }

    friend bool operator==(const IPSubnetUnified& a, const IPSubnetUnified& b) {
        return a.m_address == b.m_address && a.m_prefixLength == b.m_prefixLength;
    }
    friend bool operator<(const IPSubnetUnified& a, const IPSubnetUnified& b) {
        if (a.m_address < b.m_address) return true;
        if (b.m_address < a.m_address) return false;
        return a.m_prefixLength < b.m_prefixLength;
    }

private:
    IPAddressUnified m_address;
    unsigned char m_prefixLength;
    IPAddressUnified m_mask;
};

inline bool operator!=(const IPSubnetUnified& a, const IPSubnetUnified& b) { return !(a == b); }
