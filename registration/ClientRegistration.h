#pragma once

// ClientRegistration: what the relay keeps about one computer registered below it. Built from a completed
// RegisterMeRequest when the parent accepted the registration, or empty and then filled from the
// registration database.

#include <cstdint>

#include "core/IPAddressUnified.h"
#include "core/IPSubnetText.h"
#include "core/NullOr.h"
#include "core/WinVersion.h"
#include "text/CopiedUString.h"
#include "text/time/Instant.h"

class RegisterMeRequest;

class ClientRegistration {
public:
    // IDs 0, flags false, 0.0.0.0, optional fields empty, versions 0.0.0.0, time 0.
    ClientRegistration();
    // A persistent address that does not parse is left out silently; a persistent subnet that does not parse
    // is logged at "debug" and replaced by the chosen persistent adapter's subnet.
    ClientRegistration(const RegisterMeRequest& request, const IPAddressUnified& address, Instant time);

    // Hardware type, MAC list, hardware information and the persistent fields take no part.
    friend bool operator==(const ClientRegistration& a, const ClientRegistration& b);
    friend bool operator!=(const ClientRegistration& a, const ClientRegistration& b) { return !(a == b); }

    bool CorrelationAttributesAreEqual(const ClientRegistration& other) const;
    // The "_"-separated pieces, trimmed, as sets: order and repetition do not matter, letter case does.
    bool MACAddressListsAreEqual(const NullOr<CopiedUString<UTF8>>& list) const;

    uint64_t m_ComputerID;
    uint64_t m_ParentID;
    bool m_IsRelay;
    bool m_IsProxyDevice;
    bool m_HardwareTypeFlag;
    bool m_IsWakeOnLANForwarder;
    IPAddressUnified m_IPAddress;
    NullOr<IPSubnetUnified> m_Subnet;
    NullOr<MACAddress> m_MACAddress;
    NullOr<CopiedUString<UTF8>> m_MACList;
    NullOr<CopiedUString<UTF8>> m_HardwareInfo;
    WinVersion m_ClientVersion;
    WinVersion m_RelayVersion;
    Instant m_RegistrationTime;
    uint32_t m_SequenceNumber;
    NullOr<IPAddressUnified> m_PersistentIPAddress;
    NullOr<IPSubnetUnified> m_PersistentSubnet;
};
