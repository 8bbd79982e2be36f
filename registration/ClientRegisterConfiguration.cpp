#include "registration/ClientRegisterConfiguration.h"

#include <atomic>

#include "platform/BuiltInLocation.h"
#include "platform/FileOperations.h"
#include "platform/FileReading.h"
#include "settings/KeptAtGeneration.h"
#include "settings/RegistryImplementation.h"

namespace {

const int64_t cMicrosecondsPerMillisecond = 1000;
const int64_t cMicrosecondsPerMinute = 60000000;

NullOr<uint32_t> InUnits(const NullOr<TimeInterval>& override, int64_t unit)
{
    if (override.IsNull())
        return NullOr<uint32_t>();
    return static_cast<uint32_t>(override.Value().Microseconds() / unit);
}

}  // namespace

const UStringRef<UTF8> ClientRegisterConfiguration::cComponent = U8("Trennavar Server");
const UStringRef<UTF8> ClientRegisterConfiguration::cSection = U8("ClientRegister");

uint32_t ClientRegisterConfiguration::IntegerSetting(const UStringRef<UTF8>& name, uint32_t defaultValue,
                                                     const NullOr<uint32_t>& override)
{
    if (!override.IsNull())
        return override.Value();
    uint32_t value = defaultValue;
    RegistryImplementation::ReadInteger(cConfigurationClient, cComponent, cSection, name, value);
    return value;
}

AutoUString<UTF8> ClientRegisterConfiguration::StringSetting(const UStringRef<UTF8>& name,
                                                             const UStringRef<UTF8>& defaultValue,
                                                             const NullOr<CopiedUString<UTF8>>& override,
                                                             ConfigurationType type)
{
    if (!override.IsNull())
        return MakeUString(override.Value().Ref());
    AutoUString<UTF8> value = MakeUString(defaultValue);
    RegistryImplementation::ReadString(type, cComponent, cSection, name, value);
    return value;
}

uint32_t ClientRegisterConfiguration::RelayNotifyPort() const
{
    const uint32_t ping = IntegerSetting(U8("PingRequestPort"), 0, m_PingRequestPort);
    if (ping != 0)
        return ping;
    return IntegerSetting(U8("UDPMessagePort"), 52311, m_UDPMessagePort);
}

TimeInterval ClientRegisterConfiguration::UDPBatchDelay() const
{
    const uint32_t ms = IntegerSetting(U8("BatchDelay"), 1000, InUnits(m_BatchDelay, cMicrosecondsPerMillisecond));
    return TimeInterval(static_cast<int64_t>(ms) * cMicrosecondsPerMillisecond);
}

TimeInterval ClientRegisterConfiguration::ExpirationPeriod() const
{
    const uint32_t minutes = IntegerSetting(U8("ClientRegistrationExpirationPeriod"), 1440,
                                            InUnits(m_ClientRegistrationExpirationPeriod, cMicrosecondsPerMinute));
    return TimeInterval(static_cast<int64_t>(minutes) * cMicrosecondsPerMinute);
}

bool ClientRegisterConfiguration::UDPDisabled() const
{
    NullOr<uint32_t> override;
    if (!m_DisableChildUDPMessages.IsNull())
        override = m_DisableChildUDPMessages.Value() ? 1u : 0u;
    return IntegerSetting(U8("DisableChildUDPMessages"), 0, override) != 0;
}

FileLocation ClientRegisterConfiguration::RegListLocation() const
{
    AutoUString<UTF8> path;
    if (!m_RegListLocation.IsNull())
        path = MakeUString(m_RegListLocation.Value().PathRef());
    else
        path = MakeUString(BuiltInLocation(U8("/var/opt/KIVRelay/ClientRegisterData/registrationlist.txt")).PathRef());
    RegistryImplementation::ReadString(cConfigurationServer, cComponent, cSection, U8("RegistrationList Location"),
                                       path);
    if (path.Ref().IsEmpty())
        return FileLocation(FileUtilitiesPL::GetCurrentDirectory(), U8("RegistrationList.txt"));
    FileLocation location(path.Ref());
    CreateDirectoryTree(location.Parent());
    return location;
}

FileLocation ClientRegisterConfiguration::RegListDatabase() const
{
    if (!m_RegListDatabase.IsNull())
        return m_RegListDatabase.Value();
    return RegListLocation().Sibling(UnixPlatform::FileName(U8("registrationlist.db")));
}

URL ClientRegisterConfiguration::ParentRelayURL() const
{
    NullOr<CopiedUString<UTF8>> override;
    if (!m_ParentRelayURL.IsNull())
        override = CopiedUString<UTF8>(m_ParentRelayURL.Value().UTextWithFragment());
    return URL(StringSetting(U8("ParentRelayURL"), U8("http://127.0.0.1:52311/cgi-bin/qvtrennavar/clientregister.exe"),
                             override, cConfigurationClient)
                   .Ref());
}

namespace {

std::atomic<uint64_t> registrationSettingsReads{0};

}  // namespace

RegistrationSettings KeptRegistrationSettings()
{
    static KeptAtGeneration<RegistrationSettings>* const kept = new KeptAtGeneration<RegistrationSettings>();
    return kept->Get([] {
        registrationSettingsReads.fetch_add(1, std::memory_order_relaxed);
        RegistrationSettings read;
        read.maxChildCount = ClientRegisterConfiguration::IntegerSetting(U8("MaxChildCount"), 0);
        read.maxChildRelayCount = ClientRegisterConfiguration::IntegerSetting(U8("MaxChildRelayCount"), 0);
        read.minHopEstimateLimit = ClientRegisterConfiguration::IntegerSetting(U8("MinHopEstimateLimit"), 0);
        read.maxHopEstimateLimit = ClientRegisterConfiguration::IntegerSetting(U8("MaxHopEstimateLimit"), 0);
        read.udpMessagePort = ClientRegisterConfiguration::IntegerSetting(U8("UDPMessagePort"), 52311);
        return read;
    });
}

uint64_t RegistrationSettingsReads() { return registrationSettingsReads.load(std::memory_order_relaxed); }
