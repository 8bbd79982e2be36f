#include "registration/ParentURLs.h"

#include <atomic>
#include <string>

#include "formats/URLBuilder.h"
#include "formats/URLInfo.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "registration/ClientRegisterConfiguration.h"
#include "settings/ConfigurationType.h"
#include "settings/RegistryImplementation.h"
#include "settings/RegistrySimulator.h"

namespace {

std::atomic<UploadParentHostHook> gUploadHook{nullptr};

URL WithPath(const URL& url, const char* path)
{
    return URLBuilder(url).Path(path).Finish();
}

void Write(ConfigurationType type, const std::string& component, const std::string& section, const std::string& name,
           const URL& value)
{
    RegistryImplementation::WriteString(type, HTTPText::Ref(component), HTTPText::Ref(section), HTTPText::Ref(name),
                                        value.UTextWithFragment());
}

}  // namespace

URL ReadLocalClientParentURL()
{
    ReparseConfigFile();
    const CopiedUString<UTF8> text = ReadLocalClientParentURLText();
    return URL(text.Ref());
}

UploadParentHostHook SetUploadParentHostHook(UploadParentHostHook hook) { return gUploadHook.exchange(hook); }

bool IsAcceptableParentURL(const URL& url)
{
    const std::string text = HTTPText::Std(url.UTextWithFragment());
    if (text.empty()) return false;
    const URLInfo info(url);
    const std::string scheme = HTTPText::Std(info.Scheme());
    if (!HTTPText::EqualIgnoringCase(scheme, "http") && !HTTPText::EqualIgnoringCase(scheme, "https")) return false;
    if (!info.HasAuthority() || info.HasUserInfo() || info.HasFragment()) return false;
    return !info.UnbracketedHost().IsEmpty();
}

void UpdateParentURLs(const URL& parent)
{
    const URL registration = WithPath(parent, "/cgi-bin/qvtrennavar/clientregister.exe");
    const URL previous = ClientRegisterConfiguration().ParentRelayURL();
    if (!(previous == registration) && IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << "ClientRegister: parent relay changed from \""
                                                << previous.UTextWithFragment() << "\" to \""
                                                << parent.UTextWithFragment() << "\"";
    Write(cConfigurationClient, "Trennavar Server", "ClientRegister", "ParentRelayURL", registration);
    Write(cConfigurationClient, "KIVRelay", "PostResults", "ParentRelayURL",
          WithPath(parent, "/cgi-bin/qvtrennavar/PostResults.exe"));
    Write(cConfigurationClient, "KIVGather", "Comm", "ParentRelayURL",
          WithPath(parent, "/cgi-bin/qvtrennavar/KIVGatherMirror.exe"));
    Write(cConfigurationClient, "KIVRelay", "UploadManager", "ParentRelayHost", parent);
    Write(cConfigurationServer, "Trennavar Server", "GatherService", "DownloadMirror URL",
          WithPath(parent, "/qvmirror/downloads/"));
    if (const UploadParentHostHook hook = gUploadHook.load()) hook(parent);
}
