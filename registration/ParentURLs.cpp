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
#include "settings/ConfigurationNumber.h"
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

void LogParentRoadsLeftEmpty()
{
    const auto read = [](ConfigurationType type, const char* component, const char* section, const char* name) {
        return HTTPText::Std(
            ConfigurationString(type, HTTPText::Ref(component), HTTPText::Ref(section), HTTPText::Ref(name), U8(""))
                .value.Ref());
    };
    struct Road {
        const char* setting;
        std::string value;
        const char* leftUndone;  // what an empty setting leaves undelivered
        const char* path;        // what it should name below the parent's base URL; nullptr: the base URL
    };
    const Road roads[] = {
        {"__Relay_Control_Server1", read(cConfigurationClientPrivate, "Relay", "Control", "Server1"),
         "requests forwarded to the parent (downloads, gathers) have nowhere to go", nullptr},
        {"_Trennavar Server_ClientRegister_ParentRelayURL",
         read(cConfigurationClient, "Trennavar Server", "ClientRegister", "ParentRelayURL"),
         "registrations are not forwarded to the parent", "/cgi-bin/qvtrennavar/clientregister.exe"},
        {"_KIVRelay_PostResults_ParentRelayURL", read(cConfigurationClient, "KIVRelay", "PostResults", "ParentRelayURL"),
         "posted reports are answered and stay buffered in OstrelData/BufferDir/ForwardingBufferDir",
         "/cgi-bin/qvtrennavar/PostResults.exe"},
        {"_KIVRelay_UploadManager_ParentRelayHost",
         read(cConfigurationClient, "KIVRelay", "UploadManager", "ParentRelayHost"),
         "uploads are answered and stay buffered in UploadManagerData/BufferDir/sha1", nullptr},
    };
    std::string named;  // a setting that names the parent, for the lines' example
    for (const Road& road : roads)
        if (named.empty() && !road.value.empty()) named = road.setting;
    if (named.empty()) return;
    const std::string control = roads[0].value;
    for (const Road& road : roads) {
        if (!road.value.empty()) continue;
        std::string line = "Parent settings: " + std::string(road.setting) + " is empty while " + named +
                           " names a parent: " + road.leftUndone + " until it is set to the parent's base URL";
        if (road.path) line += std::string(" followed by ") + road.path;
        if (!control.empty()) {
            const URL base(HTTPText::Ref(control));
            line += " (here " + HTTPText::Std((road.path ? WithPath(base, road.path) : base).UTextWithFragment()) + ")";
        }
        LogStreamHandler(U8("critical"), U8("")) << line.c_str();
    }
}
