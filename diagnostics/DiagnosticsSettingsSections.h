#pragma once

// The collapsible settings lists of the diagnostics page: relay control, HTTP server, gather, post results,
// client register and upload manager. Each line is a label (the setting's client key, or a server entry name)
// and the value the relay works with; every value is read anew on each call.

#include "text/AutoUString.h"

class ClientRegisterConfiguration;
class GatherOptionsManager;
class HTTPServerConfiguration;
class PostFileOptionsManager;
class PostResultsConfiguration;

AutoUString<UTF8> RelayControlSettingsSectionOut();
AutoUString<UTF8> HTTPServerSettingsSectionOut(const HTTPServerConfiguration& configuration);
AutoUString<UTF8> GatherSettingsSectionOut(GatherOptionsManager& options);
AutoUString<UTF8> PostResultsSettingsSectionOut(PostResultsConfiguration& configuration);
AutoUString<UTF8> ClientRegisterSettingsSectionOut(const ClientRegisterConfiguration& configuration);
AutoUString<UTF8> UploadManagerSettingsSectionOut(PostFileOptionsManager options);
