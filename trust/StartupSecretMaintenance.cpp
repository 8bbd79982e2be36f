#include "trust/StartupSecretMaintenance.h"

#include "settings/ConfigurationNumber.h"
#include "settings/RegistryImplementation.h"
#include "settings/RegistrySimulator.h"
#include "trust/ConfigObfuscator.h"
#include "trust/TextObfuscator.h"

namespace textobfuscator {

namespace {

struct SecretSetting {
    ConfigurationType type;
    const char* component;
    const char* section;
    const char* name;
    const char* key;
};

// The settings of other components that the relay's settings may carry are named after those components.
const SecretSetting kSecretSettings[] = {
    {cConfigurationClient, "KIVServer", "Database", "Password", "KIVServer_Database_Password"},
    {cConfigurationServer, "Trennavar Server", "Ostrel", "ReplicationPassword", "Replication_Database_Password"},
    {cConfigurationClient, "Trennavar Server", "ClientRegister", "ProxyPass", "Proxy_Password"},
    {cConfigurationClient, "KIVRelay", "Comm", "KeyExchangePassword", "KIVRelay_Comm_KeyExchangePassword"},
    {cConfigurationClient, "KIVRelay", "Comm", "ClientCertUpdatePassword", "KIVRelay_Comm_ClientCertUpdatePassword"},
    {cConfigurationClient, "KIVRelay", "Diagnostics", "Password", "KIVRelay_Diagnostics_Password"},
    {cConfigurationServer, "Trennavar Server", "KIVWebUI", "EmailServerPassword", "EmailServerPassword"},
    {cConfigurationServer, "Trennavar Server", "KIVWebUI", "EmailServerClientID", "EmailServerClientID"},
    {cConfigurationServer, "Trennavar Server", "KIVWebUI", "EmailServerTenantID", "EmailServerTenantID"},
    {cConfigurationServer, "Trennavar Server", "KIVWebUI", "EmailServerClientSecret", "EmailServerClientSecret"},
    {cConfigurationServer, "Trennavar Server", "KIVWebUI", "EmailServerAccessToken", "EmailServerAccessToken"},
    {cConfigurationServer, "Trennavar Server", "KIVWebUI", "EmailServerRefreshToken", "EmailServerRefreshToken"},
    {cConfigurationServer, "Trennavar Server", "KIVWebUI", "EmailServerTokenAuthorizationURI",
     "EmailServerTokenAuthorizationURI"},
};

UStringRef<UTF8> Text(const char* text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text);
    return UStringRef<UTF8>(begin, begin + std::char_traits<char>::length(text));
}

}  // namespace

void CheckAndObfuscatePasswords()
{
    // The component look-up reads the store as last parsed: bring it up to the files first.
    ReparseConfigFile();
    for (const SecretSetting& row : kSecretSettings) {
        AutoUString<UTF8> value;
        if (!RegistryImplementation::ExistsComponentString(row.type, Text(row.component), Text(row.section),
                                                           Text(row.name), value) ||
            value.SizeInUnits() == 0) {
            continue;
        }
        // A legacy value cannot be obfuscated as it stands, but it can be upgraded.
        const AutoUString<UTF8> obfuscated =
            GetObfuscationStatus(value.Ref()) == cLegacyMethod ? CheckAndUpgradeObfuscation(value.Ref()) : Obfuscate(value.Ref());
        if (!configobfuscator::UpdateComponentPasswordFile(Text(row.key), obfuscated.Ref())) continue;
        ConfigurationString setting(row.type, Text(row.component), Text(row.section), Text(row.name), U8(""));
        setting.Set(U8(""));
    }
}

}  // namespace textobfuscator

void RunStartupSecretMaintenance()
{
    configobfuscator::CheckAndRewritePasswordFile(cRelayPasswordFile,
                                                  textobfuscator::CheckAndUpgradeObfuscation);
    configobfuscator::CheckAndRewritePasswordFile(cRelayPasswordFile,
                                                  textobfuscator::CheckAndReencryptPassword);
    configobfuscator::PurgeKeySourceHistory();
    textobfuscator::CheckAndObfuscatePasswords();
}
