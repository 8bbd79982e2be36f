#pragma once

// WakeOnLANAdapterInfo: one network adapter a registering client reports (hardware address, subnet, address
// and whether the client forwards wake-on-LAN packets on it), with its text form in both directions and the
// two rules that pick an adapter from a client's list. The text form travels in registration requests and in
// the answer header "x-kiv-wakeonlan-adapterinfo":
//
//   IPv4: MAC "_" subnet "_" address "_" flag          (at most 54 bytes)
//   IPv6: MAC "^" address ["%" zone] "/" prefix "_" flag (at most 74 bytes)

#include <vector>

#include "core/ConstData.h"
#include "core/ConstDataOfCapacity.h"
#include "core/DebuggableException.h"
#include "core/IPAddressUnified.h"
#include "core/IPSubnetText.h"
#include "core/NullOr.h"
#include "text/UStringRef.h"

class NotAWakeOnLANAdapterInfo : public DebuggableException {};

struct WakeOnLANAdapterInfo {
    // MAC 0, subnet 0.0.0.0/0, address 0.0.0.0, not a forwarder.
    WakeOnLANAdapterInfo();
    WakeOnLANAdapterInfo(MACAddress mac, const IPSubnetUnified& subnet, const IPAddressUnified& address,
                         bool forwarder);

    MACAddress m_MACAddress;
    IPSubnetUnified m_Subnet;
    IPAddressUnified m_Address;
    bool m_IsWakeOnLANForwarder;
};

bool operator==(const WakeOnLANAdapterInfo& a, const WakeOnLANAdapterInfo& b);
inline bool operator!=(const WakeOnLANAdapterInfo& a, const WakeOnLANAdapterInfo& b) { return !(a == b); }

USAsciiStringOfCapacity<74> WakeOnLANAdapterInfoToText(const WakeOnLANAdapterInfo& adapter);

// Throws NotAWakeOnLANAdapterInfo for the wrong length or shape byte, a missing separator or a bad flag, and
// the MAC, subnet and address readers' exceptions. An IPv4 subnet with host bits set reads as 0.0.0.0/0.
WakeOnLANAdapterInfo TextToWakeOnLANAdapterInfo(ConstData text);
WakeOnLANAdapterInfo TextToWakeOnLANAdapterInfo(const UStringRef<UTF8>& text);

// The first adapter whose address equals the given one (family, bytes and zone).
NullOr<WakeOnLANAdapterInfo> SelectAdapterForAddress(const std::vector<WakeOnLANAdapterInfo>& adapters,
                                                     const IPAddressUnified& address);
// The first adapter whose family and bytes equal those of the reported address text (an IPv4-mapped address
// counts as its IPv4 address; zones are not compared). None when the text is no address.
NullOr<WakeOnLANAdapterInfo> SelectPersistentAdapterForAddress(const std::vector<WakeOnLANAdapterInfo>& adapters,
                                                               const UStringRef<UTF8>& addressText);
