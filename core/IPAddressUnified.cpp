#include "core/IPAddressUnified.h"

#include <cstring>

#include "core/AsciiNumerals.h"
#include "core/IPAddressText.h"

namespace {

bool bytesZero(const unsigned char* p, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

IPAddressUnified::IPAddressUnified() : IPAddressUnified(false, false) {}

IPAddressUnified::IPAddressUnified(bool isIPv6, bool isSet) : m_isIPv6(isIPv6), m_isSet(isSet) {
    std::memset(m_address, 0, sizeof m_address);
    std::memset(m_zone, 0, sizeof m_zone);
}

IPAddressUnified::IPAddressUnified(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
    : IPAddressUnified(false, true) {
    m_address[12] = a;
    m_address[13] = b;
    m_address[14] = c;
    m_address[15] = d;
}

IPAddressUnified::IPAddressUnified(uint16_t g0, uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, uint16_t g5,
                                   uint16_t g6, uint16_t g7)
    : IPAddressUnified(true, true) {
    const uint16_t groups[8] = {g0, g1, g2, g3, g4, g5, g6, g7};
    for (unsigned i = 0; i < 8; ++i) {
        m_address[2 * i] = static_cast<unsigned char>(groups[i] >> 8);
        m_address[2 * i + 1] = static_cast<unsigned char>(groups[i]);
    }
}

IPAddressUnified::IPAddressUnified(const local_in_addr6& bytes, ConstData zone) : IPAddressUnified(true, true) {
    std::memcpy(m_address, bytes.bytes, 16);
    setZone(zone);
}

IPAddressUnified::IPAddressUnified(const UnifiedSockAddr& address) : IPAddressUnified(false, false) {
    if (address.Family() == AF_INET) {
        std::memcpy(m_address + 12, &address.ipv4.sin_addr, 4);
        m_isSet = true;
    } else if (address.Family() == AF_INET6) {
        std::memcpy(m_address, &address.ipv6.sin6_addr, 16);
        m_isIPv6 = true;
        m_isSet = true;
        if (address.ipv6.sin6_scope_id != 0) setZone(MakeAsciiDecimalNumeral(address.ipv6.sin6_scope_id, 1));
    }
}

IPAddressUnified::IPAddressUnified(const OverlaidIpv4And6AddressBytes& bytes, ConstData zone)
    : IPAddressUnified(true, true) {
    std::memcpy(m_address, bytes.bytes, 16);
    if (bytesZero(m_address, 12) && zone.Length() == 0)
        m_isIPv6 = false;
    else
        setZone(zone);
}

void IPAddressUnified::setZone(ConstData zone) {
    std::memset(m_zone, 0, sizeof m_zone);
    const unsigned n = zone.Length() < zoneCapacity ? zone.Length() : zoneCapacity;
    if (n) std::memcpy(m_zone, zone.Start(), n);
}

ConstData IPAddressUnified::Zone() const {
    const void* nul = std::memchr(m_zone, 0, zoneCapacity);
    const char* end = nul ? static_cast<const char*>(nul) : m_zone + zoneCapacity;
    return ConstData(m_zone, end);
}

bool IPAddressUnified::isAnyAddress() const { return bytesZero(familyStart(), familyBytes()); }

bool IPAddressUnified::isIPV4Mapped() const {
    return m_isIPv6 && bytesZero(m_address, 10) && m_address[10] == 0xFF && m_address[11] == 0xFF;
}

bool IPAddressUnified::isLoopbackAddress() const {
    static const unsigned char loopback4[4] = {127, 0, 0, 1};
    if (!m_isIPv6) return std::memcmp(m_address + 12, loopback4, 4) == 0;
    if (isIPV4Mapped()) return std::memcmp(m_address + 12, loopback4, 4) == 0;
    return bytesZero(m_address, 15) && m_address[15] == 1 && Zone().Length() == 0;
}

bool IPAddressUnified::isThisAnIPAddress(ConstData text) { return TryTextToIPAddress(text).isSet(); }

bool IPAddressUnified::unmapToIPV4() {
    if (!isIPV4Mapped()) return false;
    std::memset(m_address, 0, 12);
    std::memset(m_zone, 0, sizeof m_zone);
    m_isIPv6 = false;
    return true;
}

bool IPAddressUnified::mapIPV4IntoIPV6() {
    if (!m_isSet || m_isIPv6) return false;
    std::memset(m_address, 0, 10);
    m_address[10] = 0xFF;
    m_address[11] = 0xFF;
    std::memset(m_zone, 0, sizeof m_zone);
    m_isIPv6 = true;
    return true;
}

bool IPAddressUnified::isSwatchOfBytesZero(const void* bytes, int32_t n) {
    return n <= 0 || bytesZero(static_cast<const unsigned char*>(bytes), static_cast<unsigned>(n));
}

IPAddressUnified IPAddressUnified::LocalLoopbackPreferredFamily(ResolveHostAddressesOrderingMode mode) {
    if (mode == ResolveHostAddressesIpv6ThenIpv4 || mode == ResolveHostAddressesIpv6Mode2)
        return IPAddressUnified(0, 0, 0, 0, 0, 0, 0, 1);
    return IPAddressUnified(127, 0, 0, 1);
}

UStringRef<UTF8> IPAddressUnified::LocalLoopbackPreferredFamilyString(ResolveHostAddressesOrderingMode mode,
                                                                     bool bracketed) {
    if (mode == ResolveHostAddressesIpv6ThenIpv4 || mode == ResolveHostAddressesIpv6Mode2)
        return bracketed ? U8("[::1]") : U8("::1");
    return U8("127.0.0.1");
}

IPAddressUnified IPAddressUnified::createSubnetMask(unsigned char prefix) const {
    IPAddressUnified mask(m_isIPv6, true);
    const unsigned bits = familyBytes() * 8;
    unsigned ones = prefix < bits ? prefix : bits;
    unsigned char* p = mask.m_address + (16 - familyBytes());
    for (; ones >= 8; ones -= 8) *p++ = 0xFF;
    if (ones) *p = static_cast<unsigned char>(0xFF << (8 - ones));
    return mask;
}

uint32_t IPAddressUnified::prefixLengthOfMask() const {
    const unsigned char* p = familyStart();
    uint32_t count = 0;
    for (unsigned i = 0; i < familyBytes(); ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            if (!(p[i] & (1u << bit))) return count;
            ++count;
        }
    }
    return count;
}

IPAddressUnified IPAddressUnified::maskThisAddress(const IPAddressUnified& mask, bool invert) const {
    IPAddressUnified result(*this);
    if (mask.m_isIPv6 != m_isIPv6) return result;
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned char m = invert ? static_cast<unsigned char>(~mask.m_address[i]) : mask.m_address[i];
        result.m_address[i] &= m;
    }
    return result;
}

IPAddressUnified IPAddressUnified::maskThisAddress(unsigned char prefix, bool invert) const {
    return maskThisAddress(createSubnetMask(prefix), invert);
}

IPAddressUnified IPAddressUnified::createBroadcastAddress(const IPAddressUnified& mask, unsigned char a,
                                                          unsigned char b) const {
    if (m_isIPv6) {
        IPAddressUnified multicast(true, true);
        multicast.m_address[0] = 0xFF;
        multicast.m_address[1] = a;
        multicast.m_address[15] = b;
        return multicast;
    }
    IPAddressUnified result(*this);
    for (unsigned i = 12; i < 16; ++i) result.m_address[i] |= static_cast<unsigned char>(~mask.m_address[i]);
    return result;
}

uint32_t IPAddressUnified::BroadcastAddressCountOfThisMask() const {
    uint32_t value = 0;
    for (unsigned i = 12; i < 16; ++i) value = (value << 8) | m_address[i];
    return ~value;
}

IPAddressUnified IPAddressUnified::incrementAddress(unsigned char n) const {
    IPAddressUnified result(*this);
    unsigned carry = n;
    for (int i = 15; i >= static_cast<int>(16 - familyBytes()) && carry; --i) {
        const unsigned sum = result.m_address[i] + carry;
        result.m_address[i] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
    }
    return result;
}

IPAddressUnified IPAddressUnified::ipv4Part() const {
    return IPAddressUnified(m_address[12], m_address[13], m_address[14], m_address[15]);
}

bool IPAddressUnified::mappedEQ(const IPAddressUnified& other) const {
    const bool mapped = isIPV4Mapped();
    const bool otherMapped = other.isIPV4Mapped();
    if (mapped && !other.m_isIPv6) return std::memcmp(m_address + 12, other.m_address + 12, 4) == 0;
    if (otherMapped && !m_isIPv6) return std::memcmp(m_address + 12, other.m_address + 12, 4) == 0;
    if (mapped != otherMapped && m_isIPv6 && other.m_isIPv6) return false;
    return *this == other;
}

bool IPAddressUnified::mappedLT(const IPAddressUnified& other) const {
    if (isIPV4Mapped() && !other.m_isIPv6) return ipv4Part() < other;
    if (other.isIPV4Mapped() && !m_isIPv6) return *this < other.ipv4Part();
    return *this < other;
}

bool operator==(const IPAddressUnified& a, const IPAddressUnified& b) {
    return a.m_isIPv6 == b.m_isIPv6 && std::memcmp(a.m_address, b.m_address, 16) == 0 && a.Zone() == b.Zone();
}

bool operator<(const IPAddressUnified& a, const IPAddressUnified& b) {
    if (a.m_isIPv6 != b.m_isIPv6) return !a.m_isIPv6;
    const int bytes = std::memcmp(a.m_address, b.m_address, 16);
    if (bytes != 0) return bytes < 0;
    return a.Zone() < b.Zone();
}

// ----- wire forms

namespace {

// Copies up to n bytes of in into out (the rest stays zero) and returns how many were used.
unsigned take(ConstData in, unsigned char* out, unsigned n) {
    const unsigned used = in.Length() < n ? in.Length() : n;
    std::memset(out, 0, n);
    if (used) std::memcpy(out, in.Start(), used);
    return used;
}

unsigned readVariable(ConstData in, IPAddressUnified& address) {
    if (address.isIPV6()) {
        local_in_addr6 bytes;
        const unsigned used = take(in, bytes.bytes, 16);
        address = IPAddressUnified(bytes, ConstData());
        return used;
    }
    unsigned char b[4];
    const unsigned used = take(in, b, 4);
    address = IPAddressUnified(b[0], b[1], b[2], b[3]);
    return used;
}

unsigned readFixed(ConstData in, IPAddressUnified& address) {
    OverlaidIpv4And6AddressBytes bytes;
    const unsigned used = take(in, bytes.bytes, 16);
    address = IPAddressUnified(bytes, ConstData());
    return used;
}

unsigned readFixedWithZone(ConstData in, IPAddressUnified& address) {
    OverlaidIpv4And6AddressBytes bytes;
    unsigned used = take(in, bytes.bytes, 16);
    unsigned char zone[IPAddressUnified::zoneCapacity];
    used += take(ConstData(in.Start() + used, in.end()), zone, sizeof zone);
    const void* nul = std::memchr(zone, 0, sizeof zone);
    const unsigned zoneLength = nul ? static_cast<unsigned>(static_cast<const unsigned char*>(nul) - zone) : 10u;
    address = IPAddressUnified(bytes, ConstData(zone, zoneLength));
    return used;
}

ConstData variableBytes(const IPAddressUnified& a) {
    return a.isIPV6() ? ConstData(a.Bytes(), 16u) : a.IPv4Bytes();
}

// The 16 address bytes then the zone field as stored: the zone text NUL-padded to 10 bytes.
struct AddressAndZone {
    unsigned char bytes[26];
    explicit AddressAndZone(const IPAddressUnified& a) {
        std::memset(bytes, 0, sizeof bytes);
        std::memcpy(bytes, a.Bytes(), 16);
        const ConstData zone = a.Zone();
        if (zone.Length()) std::memcpy(bytes + 16, zone.Start(), zone.Length());
    }
    ConstData Range() const { return ConstData(bytes, 26u); }
};

}  // namespace

ConstData operator>>(ConstData in, const VariableSizedAddressOnlyStreamer& s) {
    return ConstData(in.Start() + readVariable(in, *s.address), in.end());
}
ConstData operator>>(ConstData in, const FixedSizeAddressOnlyStreamer& s) {
    return ConstData(in.Start() + readFixed(in, *s.address), in.end());
}
ConstData operator>>(ConstData in, const FixedSizeAddressAndZoneIndexStreamer& s) {
    return ConstData(in.Start() + readFixedWithZone(in, *s.address), in.end());
}
ConstBuffer& operator>>(ConstBuffer& in, const VariableSizedAddressOnlyStreamer& s) {
    in.Skip(readVariable(in.Rest(), *s.address));
    return in;
}
ConstBuffer& operator>>(ConstBuffer& in, const FixedSizeAddressOnlyStreamer& s) {
    in.Skip(readFixed(in.Rest(), *s.address));
    return in;
}
ConstBuffer& operator>>(ConstBuffer& in, const FixedSizeAddressAndZoneIndexStreamer& s) {
    in.Skip(readFixedWithZone(in.Rest(), *s.address));
    return in;
}

Data operator<<(Data out, const VariableSizedAddressOnlyStreamer& s) { return out << variableBytes(*s.address); }
Data operator<<(Data out, const FixedSizeAddressOnlyStreamer& s) { return out << ConstData(s.address->Bytes(), 16u); }
Data operator<<(Data out, const FixedSizeAddressAndZoneIndexStreamer& s) {
    const AddressAndZone bytes(*s.address);
    return out << bytes.Range();
}
Buffer& operator<<(Buffer& out, const VariableSizedAddressOnlyStreamer& s) { return out << variableBytes(*s.address); }
Buffer& operator<<(Buffer& out, const FixedSizeAddressOnlyStreamer& s) {
    return out << ConstData(s.address->Bytes(), 16u);
}
Buffer& operator<<(Buffer& out, const FixedSizeAddressAndZoneIndexStreamer& s) {
    const AddressAndZone bytes(*s.address);
    return out << bytes.Range();
}

// ----- subnets

IPSubnetUnified::IPSubnetUnified(const IPAddressUnified& address, unsigned char prefixLength)
    : m_address(address), m_prefixLength(prefixLength), m_mask(address.createSubnetMask(prefixLength)) {
    if (prefixLength > (address.isIPV6() ? 128 : 32)) throw SubnetPrefixLengthTooLarge();
    if (!address.isIPV6() && !address.maskThisAddress(m_mask, true).isAnyAddress()) throw NonCanonicalSubnetAddress();
}
