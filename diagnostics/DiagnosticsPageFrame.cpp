#include "diagnostics/DiagnosticsPageFrame.h"

#include <string>
#include <vector>

#include "diagnostics/DiagnosticsInformationSections.h"
#include "diagnostics/DiagnosticsSettingsSections.h"
#include "diagnostics/DiagnosticsTemplate.h"
#include "http/client/ProductVersion.h"
#include "registration/ClientRegisterConfiguration.h"
#include "results/PostFileOptionsManager.h"
#include "results/PostResultsConfiguration.h"

using diagnosticsform::Std;

AutoUString<UTF8> RelayDiagnosticsOut(GatherOptionsManager& gather, PostFileOptionsManager& postFile,
                                      HTTPServerConfiguration& server, URLToGatherIDMap& sites,
                                      BufferDirCounter& normalBuffer, BufferDirCounter& fastBuffer)
{
    PostResultsConfiguration postResults(gather);
    return RelayDiagnosticsOut(gather, postFile, server, sites, normalBuffer, fastBuffer, postResults);
}

AutoUString<UTF8> RelayDiagnosticsOut(GatherOptionsManager& gather, PostFileOptionsManager& postFile,
                                      HTTPServerConfiguration& server, URLToGatherIDMap& sites,
                                      BufferDirCounter& normalBuffer, BufferDirCounter& fastBuffer,
                                      PostResultsConfiguration& postResults)
{
    const ClientRegisterConfiguration clientRegister;
    // Each section is finished before the next begins, so the settings are read in page order.
    std::vector<std::string> sections;
    sections.push_back(Std(TitleSectionOut().Ref()));
    sections.push_back(Std(RelayControlSettingsSectionOut().Ref()));
    sections.push_back(Std(HTTPServerSettingsSectionOut(server).Ref()));
    sections.push_back(Std(GatherSettingsSectionOut(gather).Ref()));
    sections.push_back(Std(PostResultsSettingsSectionOut(postResults).Ref()));
    sections.push_back(Std(ClientRegisterSettingsSectionOut(clientRegister).Ref()));
    sections.push_back(Std(UploadManagerSettingsSectionOut(postFile).Ref()));
    sections.push_back(Std(QuerySettingsSectionOut().Ref()));
    sections.push_back(Std(StatusInformationSectionOut(postResults, normalBuffer, fastBuffer).Ref()));
    sections.push_back("");
    sections.push_back(Std(GatherSectionOut(sites).Ref()));
    sections.push_back(Std(ClientRegisterSectionOut().Ref()));
    sections.push_back(Std(DownloadSectionOut().Ref()));
    return FillTemplate(
        "<HTML><HEAD><TITLE>Relay Diagnostics</TITLE><LINK rel=\"stylesheet\" type=\"text/css\" "
        "href=\"../../Diagnostics/RelayDiagnostics.css\" /><SCRIPT type=\"text/javascript\" "
        "src=\"../../Diagnostics/RelayDiagnostics.js\"></SCRIPT></HEAD><BODY>{titlesection}"
        "{relaycontrolsettingssection}{httpserversettingssection}{gathersettingssection}{postresultssettingsection}"
        "{clientregistersettingssection}{uploadmanagersettingssection}{querychannelsettingssection}<hr>"
        "{statusinformationsection}{usersection}{gathersection}{clientregistersection}{downloadsection}</BODY></HTML>",
        sections);
}

AutoUString<UTF8> TitleSectionOut()
{
    return FillTemplate("<div class=\"titletext\">{relayorserver} Diagnostics</div><div class=\"versioninfo\">"
                        "(Version: {version})</div>",
                        {"Relay", KIVProduct::cVersionText});
}

AutoUString<UTF8> RelayDiagnosticsDisabledOut()
{
    return FillTemplate("<html>\t<head><title>RelayDiagnostics page is not enabled</title></head>\t<body>"
                        "RelayDiagnostics is not enabled.<br>To enable RelayDiagnostics and optionally set a password "
                        "to protect the page, see Tavrix Official Documentation.</body></html>",
                        {});
}

AutoUString<UTF8> RelayDiagnosticsLockoutOut()
{
    return FillTemplate("<html><head><title>RelayDiagnostics Lockout</title></head><body><h1>RelayDiagnostics "
                        "Lockout</h1>Too many failed login attempts. Try again later.</body></html>",
                        {});
}

std::string WaitText(TimeInterval wait)
{
    const int64_t seconds = wait.Microseconds() <= 0 ? 0 : (wait.Microseconds() + 999999) / 1000000;
    const int64_t minutes = seconds / 60;
    const int64_t rest = seconds % 60;
    std::string text;
    if (minutes != 0) text = std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    if (rest != 0 || minutes == 0)
        text += (text.empty() ? "" : " ") + std::to_string(rest) + (rest == 1 ? " second" : " seconds");
    return text;
}

AutoUString<UTF8> RelayDiagnosticsLockoutOut(TimeInterval remaining)
{
    return FillTemplate("<html><head><title>RelayDiagnostics Lockout</title></head><body><h1>RelayDiagnostics "
                        "Lockout</h1>Too many failed login attempts. Try again in {wait}.</body></html>",
                        {WaitText(remaining)});
}

AutoUString<UTF8> RelayDiagnosticsNotAuthenticated()
{
    return FillTemplate("<html><head><title>Relay Diagnostics Unavailable Information</title></head><body><h1>Relay "
                        "Diagnostics Unavailable Information</h1>This Relay is an Authenticating Relay. This "
                        "information is available only when the Relay Diagnostics is password protected.</body></html>",
                        {});
}
