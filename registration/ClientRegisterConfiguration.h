#pragma once

// ClientRegisterConfiguration: the settings of component "Trennavar Server", section "ClientRegister". Every
// getter reads the settings store anew, so a changed settings file counts at the next call. Each setting has
// an optional override, returned in its place (converted to the setting's unit); the relay sets none.
//
// All settings are read in the client-setting form (configuration type 2) except "RegistrationList
// Location", which is read in the registry-style form (type 1).

#include <cstdint>

#include "core/NullOr.h"
#include "formats/URL.h"
#include "platform/FileLocation.h"
#include "settings/ConfigurationType.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"
#include "text/time/TimeInterval.h"

class ClientRegisterConfiguration {
public:
    static const UStringRef<UTF8> cComponent;  // "Trennavar Server"
    static const UStringRef<UTF8> cSection;    // "ClientRegister"

    // The stored number, or the default when nothing valid is stored.
    static uint32_t IntegerSetting(const UStringRef<UTF8>& name, uint32_t defaultValue,
                                   const NullOr<uint32_t>& override = NullOr<uint32_t>());
    static AutoUString<UTF8> StringSetting(const UStringRef<UTF8>& name, const UStringRef<UTF8>& defaultValue,
                                           const NullOr<CopiedUString<UTF8>>& override, ConfigurationType type);

    // "PingRequestPort" when not 0, else "UDPMessagePort" (52311).
    uint32_t RelayNotifyPort() const;
    // "BatchDelay" milliseconds (1000).
    TimeInterval UDPBatchDelay() const;
    // "ClientRegistrationExpirationPeriod" minutes (1440).
    TimeInterval ExpirationPeriod() const;
    // "DisableChildUDPMessages" not 0.
    bool UDPDisabled() const;
    // The legacy list file. An empty setting gives "RegistrationList.txt" in the current directory; otherwise
    // the file's directory and its missing ancestors are created (the file layer's error when that fails).
    FileLocation RegListLocation() const;
    // "registrationlist.db" beside the legacy list file.
    FileLocation RegListDatabase() const;
    // Taken as written; not checked.
    URL ParentRelayURL() const;

    NullOr<uint32_t> m_PingRequestPort;
    NullOr<uint32_t> m_RelayNotificationThreadCount;
    NullOr<uint32_t> m_MaxRelayPathLength;
    NullOr<uint32_t> m_UDPMessagePort;
    NullOr<bool> m_DisableChildUDPMessages;
    NullOr<uint32_t> m_BatchCount;
    NullOr<TimeInterval> m_BatchDelay;
    NullOr<uint32_t> m_PingRepetitionCount;
    NullOr<uint32_t> m_MaxChildCount;
    NullOr<uint32_t> m_MaxChildRelayCount;
    NullOr<uint32_t> m_MaxHopEstimateLimit;
    NullOr<uint32_t> m_MinHopEstimateLimit;
    NullOr<TimeInterval> m_ClientRegistrationExpirationPeriod;
    NullOr<FileLocation> m_RegListLocation;
    NullOr<FileLocation> m_RegListDatabase;
    NullOr<URL> m_ParentRelayURL;
};

// The integer settings every registration reads (its child limits, hop-estimate limits and the UDP message port its
// answer carries), read together and kept for every thread while the settings store's generation stands
// (settings/KeptAtGeneration.h): a registration then looks none of them up by name, and a change on disk is read
// by the next request, as each read anew would.
struct RegistrationSettings {
    uint32_t maxChildCount = 0;
    uint32_t maxChildRelayCount = 0;
    uint32_t minHopEstimateLimit = 0;
    uint32_t maxHopEstimateLimit = 0;
    uint32_t udpMessagePort = 52311;
};
RegistrationSettings KeptRegistrationSettings();
// How many times they were read from the store.
uint64_t RegistrationSettingsReads();

