#include "platform/SocketIPAddressNode.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/AsciiNumerals.h"
#include "platform/SocketHelpers.h"

namespace {

bool IsMappedBytes(const unsigned char* b) {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(b, prefix, 12) == 0;
}

sockaddr_in IPv4From(const unsigned char* four, in_port_t portInNetworkOrder) {
    sockaddr_in ipv4;
    std::memset(&ipv4, 0, sizeof ipv4);
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = portInNetworkOrder;
    std::memcpy(&ipv4.sin_addr, four, 4);
    return ipv4;
}

}  // namespace

SocketIPAddressNode::SocketIPAddressNode() {
    std::memset(&m_address, 0, sizeof m_address);
    std::memset(&m_ipv4Shadow, 0, sizeof m_ipv4Shadow);
}

void SocketIPAddressNode::FromIPv4(const sockaddr_in& ipv4, bool mapToIPv6) {
    m_family = AF_INET;
    m_address.ipv4 = ipv4;
    m_addressLength = sizeof(sockaddr_in);
    if (SocketHelpers::IsCombinedIPV6AndIPV4Stack() && mapToIPv6) {
        m_ipv4Shadow = ipv4;
        std::memset(&m_address, 0, sizeof m_address);
        m_address.ipv6.sin6_family = AF_INET6;
        m_address.ipv6.sin6_port = ipv4.sin_port;
        unsigned char* bytes = m_address.ipv6.sin6_addr.s6_addr;
        bytes[10] = 0xFF;
        bytes[11] = 0xFF;
        std::memcpy(bytes + 12, &ipv4.sin_addr, 4);
        m_family = AF_INET6;
        m_mapped = true;
        m_addressLength = sizeof(sockaddr_in6);
    }
}

SocketIPAddressNode::SocketIPAddressNode(const IPAddressUnified& address, unsigned short port, bool mapToIPv6)
    : SocketIPAddressNode() {
    const in_port_t networkPort = htons(port);
    if (!address.isIPV6()) {
        FromIPv4(IPv4From(address.Bytes() + 12, networkPort), mapToIPv6);
    } else {
        m_family = AF_INET6;
        m_address.ipv6.sin6_family = AF_INET6;
        m_address.ipv6.sin6_port = networkPort;
        std::memcpy(m_address.ipv6.sin6_addr.s6_addr, address.Bytes(), 16);
        m_addressLength = sizeof(sockaddr_in6);
        const ConstData zone = address.Zone();
        uint32_t scope = 0;
        if (zone.Length() && TryReadAsciiDecimalNumeral(zone, scope) == ReadNumeralResult::success)
            m_address.ipv6.sin6_scope_id = scope;
        m_mapped = IsMappedBytes(address.Bytes());
        if (m_mapped) m_ipv4Shadow = IPv4From(address.Bytes() + 12, networkPort);
    }
    m_numeric = true;
}

SocketIPAddressNode::SocketIPAddressNode(const addrinfo* result, unsigned short port, bool mapToIPv6)
    : SocketIPAddressNode() {
    const in_port_t networkPort = htons(port);
    if (result->ai_family == AF_INET && result->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in ipv4;
        std::memcpy(&ipv4, result->ai_addr, sizeof ipv4);
        ipv4.sin_port = networkPort;
        FromIPv4(ipv4, mapToIPv6);
    } else if (result->ai_family == AF_INET6 && result->ai_addrlen >= sizeof(sockaddr_in6)) {
        m_family = AF_INET6;
        std::memcpy(&m_address.ipv6, result->ai_addr, sizeof(sockaddr_in6));
        m_address.ipv6.sin6_port = networkPort;
        m_addressLength = sizeof(sockaddr_in6);
        m_mapped = IsMappedBytes(m_address.ipv6.sin6_addr.s6_addr);
        if (m_mapped) m_ipv4Shadow = IPv4From(m_address.ipv6.sin6_addr.s6_addr + 12, networkPort);
    }
    m_numeric = (result->ai_flags & AI_NUMERICHOST) != 0;
}

SocketIPAddressNode::SocketIPAddressNode(const SocketIPAddressNode& other) : ListNode() { *this = other; }

SocketIPAddressNode& SocketIPAddressNode::operator=(const SocketIPAddressNode& other) {
    if (this == &other) return *this;
    m_address = other.m_address;
    m_ipv4Shadow = other.m_ipv4Shadow;
    m_addressLength = other.m_addressLength;
    m_numeric = other.m_numeric;
    m_mapped = other.m_mapped;
    m_family = other.m_family;
    return *this;
}

unsigned short SocketIPAddressNode::Port() const {
    return ntohs(m_family == AF_INET6 ? m_address.ipv6.sin6_port : m_address.ipv4.sin_port);
}

const SocketIPAddressNode* SocketIPAddressNode::NextOfDifferentFamily(bool treatMappedAsIPv4) const {
    const auto effective = [treatMappedAsIPv4](const SocketIPAddressNode& n) {
        return treatMappedAsIPv4 && n.m_mapped ? sa_family_t(AF_INET) : n.m_family;
    };
    const sa_family_t mine = effective(*this);
    for (const ListNode* node = Next(); node; node = node->Next()) {
        const auto* candidate = static_cast<const SocketIPAddressNode*>(node);
        if (effective(*candidate) != mine) return candidate;
    }
    return nullptr;
}

SocketIPAddressList::~SocketIPAddressList() {
    while (ListNode* node = First()) {
        Remove(*node);
        delete static_cast<SocketIPAddressNode*>(node);
    }
}

int SocketIPAddressList::AddNew(const addrinfo* result, unsigned short port, bool mapToIPv6) {
    if (!result || (result->ai_family != AF_INET && result->ai_family != AF_INET6)) return 0;
    Add(*new SocketIPAddressNode(result, port, mapToIPv6), AfterEnd());
    return 1;
}

int SocketIPAddressList::AddNew(const IPAddressUnified& address, unsigned short port, bool mapToIPv6) {
    if (!address.isSet()) return 0;
    Add(*new SocketIPAddressNode(address, port, mapToIPv6), AfterEnd());
    return 1;
}

// Declared with the address value in core/IPAddressUnified.h.
IPAddressUnified::IPAddressUnified(const SocketIPAddressNode& node, bool useIPv4) : IPAddressUnified() {
    UnifiedSockAddr address;
    std::memset(&address, 0, sizeof address);
    if (node.IsMapped() && useIPv4)
        address.ipv4 = node.IPv4Shadow();
    else
        address = node.Address();
    *this = IPAddressUnified(address);
}
