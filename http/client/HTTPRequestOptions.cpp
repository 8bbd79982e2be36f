#include "http/client/HTTPRequestOptions.h"

#include <string>

#include "formats/URLEncoder.h"
#include "http/server/HTTPText.h"
#include "settings/ConfigurationNumber.h"
#include "settings/KeptAtGeneration.h"
#include "text/FilterText.h"
#include "text/MakeUString.h"
#include "text/UFormat.h"

const TimeInterval HTTPRequestOptions::NoTimeout = TimeInterval::Zero();

HTTPRequestOptions::HTTPRequestOptions() : interruptor(&uninterruptor), progressReceiver(&unprogressReceiver)
{
    // Options are built at every request, some twice: the setting is kept while the store's generation stands.
    static const KeptAtGeneration<uint32_t> seconds;
    connectTimeout = TimeInterval(static_cast<int64_t>(seconds.Get([] {
                                      return ConfigurationNumber(cConfigurationClient, U8("HTTPRequestSender"),
                                                                 U8("Connect"), U8("TimeoutSeconds"), 10)
                                          .value;
                                  })) *
                                  1000000);
}

HTTPRequestOptions& HTTPRequestOptions::SetProxy(const ProxyInfo& info)
{
    const UStringRef<UTF8> server = info.GetProxyServer();
    if (server.IsEmpty()) return *this;
    const std::string serverPart = HTTPText::Std(server) + ":" + std::to_string(info.GetProxyPort());
    const UStringRef<UTF8> user = info.GetProxyUser();
    const AutoUString<UTF8> password = info.GetProxyPass();
    if (!user.IsEmpty() && !password.Ref().IsEmpty())
        proxy = ProxyString(user, password.Ref(), HTTPText::Ref(serverPart));
    else
        proxy = HTTPText::Ref(serverPart);
    proxyTunnel = info.GetProxyUseSecureTunnel();
    proxyAuthMethods = info.GetProxyAuthMethod();
    proxyExceptions = info.GetProxyExceptionList();
    return *this;
}

HTTPRequestOptions& HTTPRequestOptions::SetTrustedCertificate(const NullOr<FileLocation>& file)
{
    if (&file == &trustedCertificateFile) return *this;
    trustedCertificateFile = file;
    return *this;
}

AutoUString<UTF8> ProxyString(const UStringRef<UTF8>& user, const UStringRef<UTF8>& password,
                              const UStringRef<UTF8>& server)
{
    URLEncoder userEncoder(URLEncoder::Unreserved());
    URLEncoder passwordEncoder(URLEncoder::Unreserved());
    const AutoUString<UTF8> encodedUser = ApplyFilter(user, userEncoder);
    const AutoUString<UTF8> encodedPassword = ApplyFilter(password, passwordEncoder);
    return MakeUString(UFixedFormat("{user}:{pass}@{server}") + encodedUser.Ref() + encodedPassword.Ref() + server);
}
