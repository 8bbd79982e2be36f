/*
 * Keeps a fixed map from the names of secret client settings to their key names in the password
 * file. The constructor fills it from a literal table, and nothing changes it afterwards, so
 * lookups from several threads need no lock.
 */
#include "settings/ClientObfSettingMapping.h"

const ClientObfSettingMapping& ClientObfSettingMapping::The()
{
    // Allocated and not deleted, so the table still stands for code that runs during process exit.
    static const ClientObfSettingMapping* const table = new ClientObfSettingMapping();
    return *table;
}

ClientObfSettingMapping::ClientObfSettingMapping()
{
    // Setting name on the left, key name on the right. Some keys merely drop the leading
    // underscore, but "_KIVClient_SecureRegistration" keeps it and the ProxyPass row has an
    // unrelated key, so a key cannot be derived from its name.
    const char* const rows[][2] = {
        {"_KIVServer_Database_Password", "KIVServer_Database_Password"},
        {"_Trennavar Server_ClientRegister_ProxyPass", "Proxy_Password"},
        {"_KIVRelay_Comm_KeyExchangePassword", "KIVRelay_Comm_KeyExchangePassword"},
        {"_KIVRelay_Comm_ClientCertUpdatePassword", "KIVRelay_Comm_ClientCertUpdatePassword"},
        {"_KIVClient_Comm_ProxyPass", "KIVClient_Comm_ProxyPass"},
        {"_KIVRelay_Diagnostics_Password", "KIVRelay_Diagnostics_Password"},
        {"_KIVClient_SecureRegistration", "_KIVClient_SecureRegistration"},
        {"EmailServerPassword", "EmailServerPassword"},
        {"EmailServerClientID", "EmailServerClientID"},
        {"EmailServerTenantID", "EmailServerTenantID"},
        {"EmailServerClientSecret", "EmailServerClientSecret"},
        {"EmailServerAccessToken", "EmailServerAccessToken"},
        {"EmailServerRefreshToken", "EmailServerRefreshToken"},
        {"EmailServerTokenAuthorizationURI", "EmailServerTokenAuthorizationURI"},
    };
    for (const auto& row : rows) {
        const auto* name = reinterpret_cast<const uint8_t*>(row[0]);
        const auto* key = reinterpret_cast<const uint8_t*>(row[1]);
        m_names.emplace(CopiedUString<UTF8>(UStringRef<UTF8>(name, name + std::char_traits<char>::length(row[0]))),
                        CopiedUString<UTF8>(UStringRef<UTF8>(key, key + std::char_traits<char>::length(row[1]))));
    }
}

bool ClientObfSettingMapping::DoesRequireObfuscation(const UStringRef<UTF8>& name) const
{
    return m_names.find(CopiedUString<UTF8>(name)) != m_names.end();
}

UStringRef<UTF8> ClientObfSettingMapping::GetObfKeyName(const UStringRef<UTF8>& name) const
{
    const auto found = m_names.find(CopiedUString<UTF8>(name));
    // The result refers to the text held in the map, which lives as long as the process.
    return found != m_names.end() ? found->second.Ref() : UStringRef<UTF8>();
}
