#include "http/client/ParentRelayConfiguration.h"

#include <string>
#include <vector>

#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/SocketHelpers.h"
#include "settings/ProtectedSecrets.h"
#include "settings/RegistryImplementation.h"
#include "text/MakeUString.h"

namespace {

const UStringRef<UTF8> cComponent = U8("Trennavar Server");
const UStringRef<UTF8> cSection = U8("ClientRegister");
const UStringRef<UTF8> cPasswordKey = U8("Proxy_Password");

ConfigurationString Setting(const char* name, const UStringRef<UTF8>& fallback = U8(""))
{
    return ConfigurationString(cConfigurationClient, cComponent, cSection, HTTPText::Ref(name), fallback);
}

ConfigurationNumber NumberSetting(const char* name, uint32_t fallback)
{
    return ConfigurationNumber(cConfigurationClient, cComponent, cSection, HTTPText::Ref(name), fallback);
}

ConfigurationString LegacySetting(const char* name)
{
    return ConfigurationString(cConfigurationServer, cComponent, U8("Proxy"), HTTPText::Ref(name), U8(""));
}

bool ProxyPassInClientSettings()
{
    return RegistryImplementation::ExistClientString(cConfigurationClient, cComponent, cSection, U8("ProxyPass"));
}

// Into the relay's password file; then the clear setting is emptied. The settings store hands every write of
// this setting to the password files itself, so the setting is cleared by writing the password once more:
// writing an empty text there would store an empty password where look-ups find it first.
void MovePasswordOutOfSettings(const UStringRef<UTF8>& clear)
{
    if (!StoreProtectedPassword(cRelayPasswordFile, cPasswordKey, clear)) return;
    Setting("ProxyPass").Set(clear);
}

std::string Trim(const std::string& text)
{
    const char* space = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Pieces between separators, trimmed, empty ones kept.
std::vector<std::string> SplitKeepingEmpty(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        pieces.push_back(Trim(text.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) return pieces;
        start = at + 1;
    }
}

void Debug(const std::string& line)
{
    LogStreamHandler(U8("debug"), U8("")) << HTTPText::Ref(line);
}

}  // namespace

ParentRelayConfiguration::ParentRelayConfiguration()
    : m_user(Setting("ProxyUser")),
      m_server(Setting("ProxyServer")),
      m_port(NumberSetting("ProxyPort", 80)),
      m_exceptions(Setting("ProxyExceptionList", U8("127.0.0.1,localhost"))),
      m_authMethods(Setting("ProxyAuthMethodsAllowed")),
      m_family(Setting("IPCommunicationFamily")),
      m_parent(cConfigurationClientPrivate, U8("Relay"), U8("Control"), U8("Server1"), U8("")),
      m_useForDownstream(NumberSetting("ProxyUseForDownstreamComm", 0)),
      m_secureTunnel(NumberSetting("ProxySecureTunnel", 0)),
      m_ordering(SocketHelpers::GetEnumResolveHostAddressesOrderingModeFromOptionString(m_family.value.Ref()))
{
    MaybeObfuscateProxyPassword(Setting("ProxyPass"));
}

void ParentRelayConfiguration::MaybeObfuscateProxyPassword(const ConfigurationString& proxyPass)
{
    if (proxyPass.value.Ref().IsEmpty()) {
        m_storedPassword = CopiedUString<UTF8>();
        m_passwordInFiles = true;
        return;
    }
    m_passwordInFiles = false;
    m_storedPassword = proxyPass.value;
    // A ProxyPass of the local client's own settings stays where it is.
    if (!ProxyPassInClientSettings()) MovePasswordOutOfSettings(proxyPass.value.Ref());
}

AutoUString<UTF8> ParentRelayConfiguration::GetProxyPass() const
{
    if (m_passwordInFiles) {
        m_storedPassword = RetrieveProtectedPassword(cPasswordKey);
        m_passwordInFiles = false;
    }
    if (m_storedPassword.Ref().IsEmpty()) return AutoUString<UTF8>();
    return UnobfuscateProtected(m_storedPassword.Ref());
}

void ParentRelayConfiguration::SetProxyExceptionList(const UStringRef<UTF8>& list) { m_exceptions.Set(list); }

void ParentRelayConfiguration::SetProxyAuthMethodsAllowed(const UStringRef<UTF8>& methods) { m_authMethods.Set(methods); }

void ParentRelayConfiguration::SetProxyUseForDownstream(bool use) { m_useForDownstream.Set(use ? 1 : 0); }

void ParentRelayConfiguration::SetProxyUseSecureTunnel(bool use) { m_secureTunnel.Set(use ? 1 : 0); }

AutoUString<UTF8> ProxyConfiguration(const URL&, const bool downstream)
{
    return ProxyConfiguration(ParentRelayConfiguration(), downstream);
}

AutoUString<UTF8> ProxyConfiguration(const ParentRelayConfiguration& configuration, const bool downstream)
{
    if (downstream && !configuration.GetProxyUseForDownstream()) return AutoUString<UTF8>();
    if (configuration.GetProxyServer().IsEmpty()) return AutoUString<UTF8>();
    const std::string proxy =
        HTTPText::Std(configuration.GetProxyServer()) + ":" + std::to_string(configuration.GetProxyPort());
    const bool debug = IsLogging(U8("debug"));
    if (debug) {
        const std::string exceptions = HTTPText::Std(configuration.GetProxyExceptionList());
        const std::string methods = HTTPText::Std(configuration.GetProxyAuthMethod());
        Debug("The currently configured proxy server is: " + proxy);
        Debug("Actually used proxy server depends on the proxy exception list which is: " +
              (exceptions.empty() ? std::string("empty") : exceptions));
        Debug("Proxy authentication methods allowed are: " + (methods.empty() ? std::string("all") : methods));
        Debug(std::string("You ") + (configuration.GetProxyUseForDownstream() ? "can " : "can't ") +
              "use the proxy for downstream");
        Debug(std::string("The proxy ") + (configuration.GetProxyUseSecureTunnel() ? "uses " : "doesn't use ") +
              "secure channel");
    }
    const AutoUString<UTF8> password = configuration.GetProxyPass();
    if (!configuration.GetProxyUser().IsEmpty() && !password.Ref().IsEmpty()) {
        if (debug) Debug("Proxy user: " + HTTPText::Std(configuration.GetProxyUser()));
        return ProxyString(configuration.GetProxyUser(), password.Ref(), HTTPText::Ref(proxy));
    }
    return MakeUString(HTTPText::Ref(proxy));
}

void MigrateRelayProxyKeys()
{
    try {
        if (!MigrateTrennavarServerKeys()) MigrateClientSettingsKeys(true);
    } catch (...) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8(""))
            << "Failed to update proxy keys. Proxy setup must be done manually in order to have the relay connected "
               "to the internet:"
            << MakeDiagnosticMessage();
    }
}

bool MigrateTrennavarServerKeys()
{
    ConfigurationString legacyProxy = LegacySetting("Proxy");
    ConfigurationString legacyUser = LegacySetting("ProxyUser");
    ConfigurationString legacyPass = LegacySetting("ProxyPass");
    std::string user = HTTPText::Std(legacyUser.value.Ref());
    std::string password = HTTPText::Std(legacyPass.value.Ref());
    if (password.empty())
        password = HTTPText::Std(UnobfuscateProtected(RetrieveProtectedPassword(cPasswordKey).Ref()).Ref());
    const std::string proxy = HTTPText::Std(legacyProxy.value.Ref());
    if (proxy.empty()) return false;

    std::string host;
    const std::vector<std::string> atPieces = SplitKeepingEmpty(proxy, '@');
    if (atPieces.size() == 2) {
        const std::vector<std::string> credentials = SplitKeepingEmpty(atPieces[0], ':');
        if (credentials.size() == 2) password = credentials[1];
        user = credentials[0];
        host = atPieces[1];
    } else {
        host = atPieces[0];
    }
    ConfigurationString legacyExceptions = LegacySetting("ProxyExceptionList");
    SetProxyKeys(HTTPText::Ref(host), HTTPText::Ref(user), HTTPText::Ref(password), legacyExceptions.value.Ref(),
                 U8(""), U8(""), U8(""));
    // Emptying the legacy entries marks the migration as done.
    legacyProxy.Set(U8(""));
    legacyUser.Set(U8(""));
    legacyPass.Set(U8(""));
    legacyExceptions.Set(U8(""));
    return true;
}

void SetProxyKeys(const UStringRef<UTF8>& proxyText, const UStringRef<UTF8>& user, const UStringRef<UTF8>& password,
                  const UStringRef<UTF8>& exceptionList, const UStringRef<UTF8>& secureTunnel,
                  const UStringRef<UTF8>& authMethods, const UStringRef<UTF8>& useForDownstream)
{
    const std::string proxy = HTTPText::Std(proxyText);
    std::string server = proxy;
    std::string port;
    const std::vector<std::string> pieces = SplitKeepingEmpty(proxy, ':');
    if (pieces.size() == 3) {
        server = pieces[0] + ":" + pieces[1];
        port = pieces[2];
    } else if (pieces.size() == 2 && proxy.find("http://") == std::string::npos &&
               proxy.find("https://") == std::string::npos) {
        server = pieces[0];
        port = pieces[1];
    }
    SetProxySettings(HTTPText::Ref(server), HTTPText::Ref(port), user, password);

    std::string exceptions = HTTPText::Std(exceptionList);
    if (!exceptions.empty()) exceptions = Trim(exceptions);
    ParentRelayConfiguration configuration;
    if (HTTPText::Std(configuration.GetProxyExceptionList()) != exceptions)
        configuration.SetProxyExceptionList(HTTPText::Ref(exceptions));
    if (HTTPText::Std(configuration.GetProxyAuthMethod()) != HTTPText::Std(authMethods))
        configuration.SetProxyAuthMethodsAllowed(authMethods);
    const bool tunnel = HTTPText::EqualIgnoringCase(HTTPText::Std(secureTunnel), "true");
    if (configuration.GetProxyUseSecureTunnel() != tunnel) configuration.SetProxyUseSecureTunnel(tunnel);
    const bool downstream = HTTPText::EqualIgnoringCase(HTTPText::Std(useForDownstream), "true");
    if (configuration.GetProxyUseForDownstream() != downstream) configuration.SetProxyUseForDownstream(downstream);
}

void SetProxySettings(const UStringRef<UTF8>& server, const UStringRef<UTF8>& port, const UStringRef<UTF8>& user,
                      const UStringRef<UTF8>& password)
{
    Setting("ProxyServer").Set(server);
    Setting("ProxyPort").Set(port);
    Setting("ProxyUser").Set(user);
    if (ProxyPassInClientSettings()) return;
    MovePasswordOutOfSettings(password);
}

bool MigrateClientSettingsKeys(const bool keepDownstream)
{
    const ParentRelayConfiguration configuration;
    if (configuration.GetProxyServer().IsEmpty()) return false;
    if (!keepDownstream) NumberSetting("ProxyUseForDownstreamComm", 0).Set(1);
    ConfigurationString legacyExceptions = LegacySetting("ProxyExceptionList");
    if (!legacyExceptions.value.Ref().IsEmpty()) {
        Setting("ProxyExceptionList").Set(legacyExceptions.value.Ref());
        legacyExceptions.Set(U8(""));
    }
    return true;
}
