#pragma once

// The legacy registration list: the tab-separated text file in which the relay once kept its registrations,
// one line per computer with up to 17 fields. At every start MigrateRelayRegistrationList prepares the
// registration database and, when the file is still there, moves its registrations into the database in one
// transaction and deletes the file. A line that does not read is logged and skipped.

#include <cstdint>
#include <map>

#include "core/IPAddressUnified.h"
#include "core/IPSubnetText.h"
#include "core/NullOr.h"
#include "platform/FileLocation.h"

class ClientRegisterConfiguration;

// One line of the file, field by field. Only the ID, address, time, relay flag, parent, subnet, MAC address
// and the wake-on-LAN and proxy flags are migrated; the other fields must still read.
struct LegacyClientRegistration {
    uint64_t m_ComputerID = 0;         // 1
    IPAddressUnified m_IPAddress;      // 2, after an optional "Relay:"
    bool m_IsViaRelay = false;         // 2, the "Relay:" prefix
    uint32_t m_Number3 = 0;            // 3
    uint32_t m_RegistrationTime = 0;   // 4, seconds since 1970
    uint32_t m_Number5 = 0;            // 5
    bool m_Flag6 = false;              // 6
    uint32_t m_Number7 = 0;            // 7
    bool m_IsRelay = false;            // 8
    uint64_t m_ParentID = 0;           // 9
    uint32_t m_Number10 = 0;           // 10
    uint64_t m_Number11 = 0;           // 11
    bool m_Flag12 = false;             // 12
    uint32_t m_Number13 = 0;           // 13
    NullOr<IPSubnetUnified> m_Subnet;  // 14
    NullOr<MACAddress> m_MACAddress;   // 15
    bool m_IsWakeOnLANForwarder = false;  // 16
    bool m_IsProxyDevice = false;         // 17
};

// The valid lines by computer ID; a later line for one ID replaces an earlier one. Throws the file layer's
// errors when the file cannot be opened or read.
std::map<uint64_t, LegacyClientRegistration> ReadRegistrationList(const FileLocation& location);

void MigrateRelayRegistrationList(const ClientRegisterConfiguration& configuration);
