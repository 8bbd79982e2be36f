#include "diagnostics/DiagnosticsSettingsSections.h"

#include <string>
#include <vector>

#include "diagnostics/DiagnosticsTemplate.h"
#include "http/server/HTTPText.h"
#include "gather/GatherOptionsManager.h"
#include "http/server/HTTPServerConfiguration.h"
#include "registration/ClientRegisterConfiguration.h"
#include "relay/ServiceType.h"
#include "results/PostFileOptionsManager.h"
#include "results/PostResultsConfiguration.h"
#include "results/UploadManager.h"
#include "settings/ConfigurationNumber.h"

using namespace diagnosticsform;

namespace {

// "<li>{nameK}: {valueK}</li>" for K from first to last.
std::string Items(int first, int last)
{
    std::string items;
    for (int k = first; k <= last; ++k) {
        const std::string n = std::to_string(k);
        items += "<li>{name" + n + "}: {value" + n + "}</li>";
    }
    return items;
}

std::string SectionTemplate(const std::string& id, const std::string& title, const std::string& body)
{
    return "<div class=\"settingsection\" id=\"" + id +
           "\"><div class=\"settingsectioncontrol\"><div class=\"togglecontrol\" onclick=\"toggle_visibility('" + id +
           "')\">+ " + title + "</div></div><div class=\"settingsectionbody\" style=\"display: none\">" + body +
           "</div></div>";
}

// The arguments of a section: label, value, label, value, ...
class Lines {
public:
    Lines& operator()(const char* label, std::string value)
    {
        m_arguments.emplace_back(label);
        m_arguments.push_back(std::move(value));
        return *this;
    }
    Lines& Insert(std::string text)
    {
        m_arguments.push_back(std::move(text));
        return *this;
    }
    const std::vector<std::string>& Arguments() const { return m_arguments; }

private:
    std::vector<std::string> m_arguments;
};

std::string ClientString(const char* component, const char* section, const char* name)
{
    const ConfigurationString setting(cConfigurationClient, HTTPText::Ref(component), HTTPText::Ref(section),
                                      HTTPText::Ref(name), U8(""));
    return Html(setting.value.Ref());
}

std::string ClientNumber(const char* component, const char* section, const char* name, uint32_t defaultValue)
{
    return Number(ConfigurationNumber(cConfigurationClient, HTTPText::Ref(component), HTTPText::Ref(section),
                                      HTTPText::Ref(name), defaultValue)
                      .value);
}

uint32_t Register(const char* name, uint32_t defaultValue)
{
    return ClientRegisterConfiguration::IntegerSetting(HTTPText::Ref(name), defaultValue);
}

}  // namespace

AutoUString<UTF8> RelayControlSettingsSectionOut()
{
    static const std::string format =
        SectionTemplate("RelayControlSettingsSection", "Relay Control Settings", "<ul>" + Items(1, 6) + "</ul>");
    Lines lines;
    lines("_KIVClient_Relay_NameOverride", ClientString("KIVClient", "Relay", "NameOverride"));
    lines("_KIVRelay_Register_Affiliation_AdvertisementList",
          ClientString("KIVRelay", "Register", "Affiliation_AdvertisementList"));
    lines("_KIVRelay_Comm_Authenticating", ClientNumber("KIVRelay", "Comm", "Authenticating", 0));
    lines("_KIVRelay_Selection_AutoSelectableRelay", ClientNumber("KIVRelay", "Selection", "AutoSelectableRelay", 1));
    lines("_KIVRelay_Selection_RelayPriority", ClientNumber("KIVRelay", "Selection", "RelayPriority", 0));
    lines("_KIVRelay_Selection_RelayWeight", ClientNumber("KIVRelay", "Selection", "RelayWeight", 100));
    return FillTemplate(format, lines.Arguments());
}

AutoUString<UTF8> HTTPServerSettingsSectionOut(const HTTPServerConfiguration& c)
{
    static const std::string format =
        SectionTemplate("HTTPServerSettingsSection", "HTTPServer Settings", "<ul>" + Items(1, 17) + "</ul>");
    Lines lines;
    lines("_KIVRelay_HTTPServer_DynamicThrottleEnabled", Switch(c.DynamicThrottleEnabled));
    lines("_KIVRelay_HTTPServer_DynamicThrottleMaxKBPS", Number(c.DynamicThrottleMaxKBPS));
    lines("_KIVRelay_HTTPServer_DynamicThrottleMinKBPS", Number(c.DynamicThrottleMinKBPS));
    lines("_KIVRelay_HTTPServer_DynamicThrottlePercentage", Percent(c.DynamicThrottlePercentage));
    lines("_KIVRelay_HTTPServer_HostName", Html(c.HostName.Ref()));
    lines("_KIVRelay_HTTPServer_HttpLogExpirationDays", Number(c.HttpLogExpirationDays));
    lines("_KIVRelay_HTTPServer_LogFileSizeLimit", Number(c.LogFileSizeLimit));
    lines("_KIVRelay_HTTPServer_MaxConnections", Number(c.MaxConnections));
    lines("_KIVRelay_HTTPServer_MaxRequestLineLength", Number(c.MaxRequestLineLength));
    lines("_KIVRelay_HTTPServer_PortNumber", Number(c.PortNumber));
    lines("_KIVRelay_HTTPServer_ReadTimeOut", Seconds(c.ReadTimeOut));
    lines("_KIVRelay_HTTPServer_ThrottleKBPS", Number(c.ThrottleKBPS));
    lines("_KIVRelay_HTTPServer_UseKeepAlive", Switch(c.UseKeepAlive));
    lines("_KIVRelay_HTTPServer_UseSSLFlag", Switch(c.UseSSLFlag));
    lines("_KIVRelay_HTTPServer_RequireTLS12", Switch(c.RequireTLS12));
    lines("_KIVRelay_HTTPServer_WriteTimeOut", Seconds(c.WriteTimeOut));
    lines("_KIVRelay_HTTPServer_WriteMiniDumps", ClientNumber("KIVRelay", "HTTPServer", "WriteMiniDumps", 0));
    return FillTemplate(format, lines.Arguments());
}

AutoUString<UTF8> GatherSettingsSectionOut(GatherOptionsManager& o)
{
    static const std::string format = SectionTemplate(
        "GatherSettingsSection", "Gather Settings",
        "<ul>Trennavar Server\\GatherService Settings:" + Items(1, 2) + "</ul><ul>KIV Client Settings:" +
            Items(3, 32) + "</ul>");
    Lines lines;
    lines("ConnectivityTestResult", Number(o.GetConnectivityTestResult()));
    lines("DownloadMirror URL", Html(o.GetDownloadMirrorUrl().UText()));
    lines("_KIVGather_ConnectivityTest_SuccessInterval", Minutes(o.GetConnectivityTestSuccessInterval()));
    lines("_KIVGather_ConnectivityTest_FailureInterval", Minutes(o.GetConnectivityTestFailureInterval()));
    lines("_KIVGather_Comm_ParentRelayURL", Html(o.GetRelayUrl().UText()));
    lines("_KIVGather_Comm_UseUrlMoniker", Switch(o.UseURLMon()));
    lines("_KIVGather_Comm_UseDownloadService", Switch(o.UseDownloadService()));
    lines("_KIVGather_Download_CacheLimitMB", Number(o.CacheLimitBytes() / 1048576));
    lines("_KIVGather_Download_CheckParentFlag", Switch(o.DownloadFromParent()));
    lines("_KIVGather_Download_CheckInternetFlag", Switch(o.DownloadFromInternet()));
    lines("_KIVGather_Download_DiffCacheLimitMB", Number(o.GetDiffCacheLimitMB()));
    lines("_KIVGather_Download_DynamicThrottleEnabled", Switch(o.GetDynamicThrottleEnabled()));
    lines("_KIVGather_Download_DynamicThrottleMaxBytesPerSecond", Number(o.GetDynamicThrottleMaxBytesPerSecond()));
    lines("_KIVGather_Download_DynamicThrottleMinBytesPerSecond", Number(o.GetDynamicThrottleMinBytesPerSecond()));
    lines("_KIVGather_Download_DynamicThrottlePercentage", Number(o.GetDynamicThrottlePercentage()));
    lines("_KIVGather_Download_HasHashIndex", Switch(o.GetHasHashIndex()));
    lines("_KIVGather_Download_HasUrlIndex", Switch(o.GetHasUrlIndex()));
    lines("_KIVGather_Download_InactivityTimeout", Seconds(o.InactivityTimeout()));
    lines("_KIVGather_Download_LimitBytesPerSecond", Number(o.GetDownloadLimitBytesPerSecond()));
    lines("_KIVGather_Download_MaxDownloadJobs", Number(o.MaxDownloadJobs()));
    lines("_KIVGather_Download_NumVersionsToServe", Number(o.GetNumVersionsToServe()));
    lines("_KIVGather_Download_RetryLimit", Number(o.RetryLimit()));
    lines("_KIVGather_Download_RetryMinutes", Minutes(o.RetryInterval()));
    lines("_KIVGather_Download_ThrottleGroup", Html(o.GetThrottleGroup().Ref()));
    lines("_KIVGather_Indexer_WaitTime", Number(o.GetIndexerWaitTime()));
    lines("_KIVGather_Mirror_ActiveLoopDelayMilliseconds", Milliseconds(o.GetGatherMainActiveLoopDelay()));
    lines("_KIVGather_Mirror_InactiveLoopDelayMilliseconds", Milliseconds(o.GetGatherMainInactiveLoopDelay()));
    lines("_KIVGather_Mirror_PreGatherThresholdMinutes", Minutes(o.GetPreGatherThreshold()));
    lines("_KIVGather_Mirror_SiteVersionPollingPeriod", Minutes(o.GetSiteVersionPollingPeriod()));
    lines("_KIVGather_Log_GatherFailedAsError", Switch(o.GetLogGatherFailedAsError()));
    lines("_KIVRelay_GatherMirror_ResolveVersionConflicts", Number(o.GetResolveVersionConflicts()));
    lines("_KIVRelay_GatherMirror_UpstreamCheckPeriodMinutes", Minutes(o.GetUpstreamCheckPeriod()));
    return FillTemplate(format, lines.Arguments());
}

AutoUString<UTF8> PostResultsSettingsSectionOut(PostResultsConfiguration& c)
{
    static const std::string format = SectionTemplate(
        "PostResultsSettingsSection", "Post Results Settings",
        "<ul>Trennavar Server\\PostResults Settings:" + Items(1, 2) + "{queryChannelServerInformation}" + Items(5, 5) +
            "</ul><ul>KIV Client Settings:" + Items(6, 10) + "</ul>");
    std::string queryChannel;
    if (IsKIVRootServer()) {
        Lines insert;
        insert("FastBufferDirectoryMaxCount", Number(c.GetFastBufferDirectoryMaxCount()));
        insert("FastBufferDirectoryMaxSize", Number(c.GetFastBufferDirectoryMaxSize()));
        queryChannel = Std(FillTemplate(Items(3, 4), insert.Arguments()).Ref());
    }
    Lines lines;
    lines("BufferDirectoryMaxCount", Number(c.GetBufferDirectoryMaxCount()));
    lines("BufferDirectoryMaxSize", Number(c.GetBufferDirectoryMaxSize()));
    lines.Insert(queryChannel);
    lines("TimeoutSeconds", Seconds(c.PlugInTimeout()));
    lines("_KIVRelay_PostResults_ResultTimeLimit", Seconds(c.ForwardingInterval()));
    lines("_KIVRelay_PostResults_ResultSizeLimit", Number(c.ForwardingSizeLimit()));
    lines("_KIVRelay_PostResults_QueryResultSizeLimit", Number(c.FastQuestionForwardingSizeLimit()));
    lines("_KIVRelay_PostResults_PostTimeoutSeconds", Seconds(c.ForwardingTimeout()));
    lines("_KIVRelay_PostResults_ParentRelayURL", Html(c.ForwardingURL().Ref()));
    return FillTemplate(format, lines.Arguments());
}

AutoUString<UTF8> ClientRegisterSettingsSectionOut(const ClientRegisterConfiguration& c)
{
    static const std::string format =
        SectionTemplate("ClientRegisterSettingsSection", "Client Register Settings", "<ul>" + Items(1, 13) + "</ul>");
    Lines lines;
    lines("_Trennavar Server_ClientRegister_BatchCount", Number(Register("BatchCount", 100)));
    lines("_Trennavar Server_ClientRegister_BatchDelay", Milliseconds(c.UDPBatchDelay()));
    lines("_Trennavar Server_ClientRegister_ClientRegistrationExpirationPeriod", Minutes(c.ExpirationPeriod()));
    lines("_Trennavar Server_ClientRegister_DisableChildUDPMessages", Switch(c.UDPDisabled()));
    lines("_Trennavar Server_ClientRegister_MaxChildCount", Number(Register("MaxChildCount", 0)));
    lines("_Trennavar Server_ClientRegister_MaxChildRelayCount", Number(Register("MaxChildRelayCount", 0)));
    lines("_Trennavar Server_ClientRegister_MinHopEstimateLimit", Number(Register("MinHopEstimateLimit", 0)));
    lines("_Trennavar Server_ClientRegister_MaxHopEstimateLimit", Number(Register("MaxHopEstimateLimit", 0)));
    lines("_Trennavar Server_ClientRegister_MaxRelayPathLength", Number(Register("MaxRelayPathLength", 32)));
    lines("_Trennavar Server_ClientRegister_ParentRelayURL", Html(c.ParentRelayURL().UTextWithFragment()));
    lines("_Trennavar Server_ClientRegister_PingRepetitionCount", Number(Register("PingRepetitionCount", 1)));
    lines("_Trennavar Server_ClientRegister_PingRequestPort", Number(c.RelayNotifyPort()));
    lines("_Trennavar Server_ClientRegister_UDPMessagePort", Number(Register("UDPMessagePort", 52311)));
    return FillTemplate(format, lines.Arguments());
}

AutoUString<UTF8> UploadManagerSettingsSectionOut(PostFileOptionsManager o)
{
    static const std::string format =
        SectionTemplate("UploadManagerSettingsSection", "Upload Manager Settings", "<ul>" + Items(1, 9) + "</ul>");
    const bool installed = UploadManager::IsUploadManagerInstalled();
    const std::string notApplicable = "not applicable on root server";
    Lines lines;
    lines("_KIVRelay_PostFile_ChunkSize", Number(o.GetChunkSize()));
    lines("_KIVRelay_PostFile_ComputerFolderCount", Number(o.GetComputerFolderCount()));
    lines("_KIVRelay_PostFile_ThrottleKBPS", Number(o.GetThrottleBPS() / 1024));
    lines("_KIVRelay_PostFile_TimeoutSeconds", Seconds(o.GetTimeOutInterval()));
    lines("_KIVRelay_UploadManager_BufferDirectoryMaxCount", Number(o.GetBufferDirectoryMaxCount()));
    lines("_KIVRelay_UploadManager_BufferDirectoryMaxSize", Number(o.GetBufferDirectoryMaxSize()));
    lines("_KIVRelay_UploadManager_CompressedFileMaxSize", Number(o.GetCompressedFileMaxSize()));
    lines("_KIVRelay_UploadManager_ChunkSize",
          installed ? Number(UploadManager::GetUploadManager().chunkSize) : notApplicable);
    lines("_KIVRelay_UploadManager_ThrottleKBPS",
          installed ? Number(UploadManager::GetUploadManager().throttleKBPS) : notApplicable);
    return FillTemplate(format, lines.Arguments());
}
