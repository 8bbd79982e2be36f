#pragma once

// SocketIPAddressNode: one resolved address of a host, as a node of a SocketIPAddressList. An IPv4 address
// can be presented as its IPv4-mapped IPv6 form for a combined IPv6/IPv4 stack; the IPv4 form it came from
// is kept beside it.

#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>

#include "core/IPAddressUnified.h"
#include "core/List.h"
#include "core/UnifiedSockAddr.h"

class SocketIPAddressNode : public ListNode {
public:
    SocketIPAddressNode();
    // Maps an IPv4 value to IPv6 when mapToIPv6 is set and the host has a combined stack.
    SocketIPAddressNode(const IPAddressUnified& address, unsigned short port, bool mapToIPv6);
    // The same from a resolver result; numeric when the result was flagged numeric-host.
    SocketIPAddressNode(const addrinfo* result, unsigned short port, bool mapToIPv6);
    // Every field but the list link.
    SocketIPAddressNode(const SocketIPAddressNode& other);
    SocketIPAddressNode& operator=(const SocketIPAddressNode& other);

    const UnifiedSockAddr& Address() const { return m_address; }
    const sockaddr_in& IPv4Shadow() const { return m_ipv4Shadow; }
    socklen_t AddressLength() const { return m_addressLength; }
    bool IsNumeric() const { return m_numeric; }
    bool IsMapped() const { return m_mapped; }
    sa_family_t Family() const { return m_family; }
    unsigned short Port() const;

    // The first following node whose family differs from this one's (mapped nodes counting as IPv4 when
    // the flag is set); null when there is none.
    const SocketIPAddressNode* NextOfDifferentFamily(bool treatMappedAsIPv4) const;

private:
    void FromIPv4(const sockaddr_in& ipv4, bool mapToIPv6);

    UnifiedSockAddr m_address;
    sockaddr_in m_ipv4Shadow;
    socklen_t m_addressLength = 0;
    bool m_numeric = false;
    bool m_mapped = false;
    sa_family_t m_family = AF_UNSPEC;
};

// A list that owns its nodes.
class SocketIPAddressList : public List {
public:
    SocketIPAddressList() = default;
    ~SocketIPAddressList();

    // Appends a node for an AF_INET or AF_INET6 result and returns 1; 0 for any other family.
    int AddNew(const addrinfo* result, unsigned short port, bool mapToIPv6);
    // Appends a node for a set address value; returns whether it did.
    int AddNew(const IPAddressUnified& address, unsigned short port, bool mapToIPv6);

    const SocketIPAddressNode* FirstNode() const { return static_cast<const SocketIPAddressNode*>(First()); }
};
