#pragma once

// The proxy between the relay and its parent, over the relay's settings (component "Trennavar Server",
// section "ClientRegister"). A ParentRelayConfiguration is a snapshot taken when it is built; building one
// also moves a clear-text ProxyPass of the relay's own settings into the relay's password file.
// ProxyConfiguration gives the proxy text of one request; MigrateRelayProxyKeys moves proxy settings kept
// under the older keys once, at start-up. Passwords reach the password files through the settings store's
// protected-secrets hooks (settings/ProtectedSecrets.h), which trust/ installs.

#include "core/ResolveHostAddressesOrderingMode.h"
#include "formats/URL.h"
#include "http/client/HTTPRequestOptions.h"
#include "settings/ConfigurationNumber.h"
#include "text/CopiedUString.h"

class ParentRelayConfiguration : public ProxyInfo {
public:
    ParentRelayConfiguration();

    UStringRef<UTF8> GetProxyServer() const override { return m_server.value.Ref(); }
    UStringRef<UTF8> GetProxyUser() const override { return m_user.value.Ref(); }
    // The clear text of the stored password; empty when none is stored.
    AutoUString<UTF8> GetProxyPass() const override;
    int GetProxyPort() const override { return static_cast<int>(m_port.value); }
    UStringRef<UTF8> GetProxyAuthMethod() const override { return m_authMethods.value.Ref(); }
    UStringRef<UTF8> GetProxyExceptionList() const override { return m_exceptions.value.Ref(); }
    bool GetProxyUseForDownstream() const override { return m_useForDownstream.value != 0; }
    bool GetProxyUseSecureTunnel() const override { return m_secureTunnel.value != 0; }
    UStringRef<UTF8> GetParentRelayHost() const { return m_parent.value.Ref(); }
    ResolveHostAddressesOrderingMode AddressOrdering() const { return m_ordering; }

    void SetProxyExceptionList(const UStringRef<UTF8>& list);
    void SetProxyAuthMethodsAllowed(const UStringRef<UTF8>& methods);
    void SetProxyUseForDownstream(bool use);
    void SetProxyUseSecureTunnel(bool use);

    void MaybeObfuscateProxyPassword(const ConfigurationString& proxyPass);

private:
    ConfigurationString m_user;
    // As stored: clear or obfuscated. Taken from the password files when first asked for: a request without a
    // proxy never needs it, and looking it up examines every password file.
    mutable CopiedUString<UTF8> m_storedPassword;
    mutable bool m_passwordInFiles = false;
    ConfigurationString m_server;
    ConfigurationNumber m_port;
    ConfigurationString m_exceptions;
    ConfigurationString m_authMethods;
    ConfigurationString m_family;
    ConfigurationString m_parent;
    ConfigurationNumber m_useForDownstream;
    ConfigurationNumber m_secureTunnel;
    ResolveHostAddressesOrderingMode m_ordering{};
};

// The proxy text for one request ("" for none); a downstream request uses the proxy only when the settings
// allow it. The first form reads the settings afresh; the second takes a snapshot the caller already holds.
AutoUString<UTF8> ProxyConfiguration(const URL& url, const bool downstream);
AutoUString<UTF8> ProxyConfiguration(const ParentRelayConfiguration& configuration, const bool downstream);

// Once at start-up; failures are logged at "critical" and start-up goes on.
void MigrateRelayProxyKeys();
bool MigrateTrennavarServerKeys();
bool MigrateClientSettingsKeys(const bool keepDownstream);
void SetProxyKeys(const UStringRef<UTF8>& proxy, const UStringRef<UTF8>& user, const UStringRef<UTF8>& password,
                  const UStringRef<UTF8>& exceptionList, const UStringRef<UTF8>& secureTunnel,
                  const UStringRef<UTF8>& authMethods, const UStringRef<UTF8>& useForDownstream);
void SetProxySettings(const UStringRef<UTF8>& server, const UStringRef<UTF8>& port, const UStringRef<UTF8>& user,
                      const UStringRef<UTF8>& password);
