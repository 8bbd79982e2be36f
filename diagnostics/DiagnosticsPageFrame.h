#pragma once

// The diagnostics page: the frame with its head (style sheet and script linked from the web root), the title,
// the seven settings lists, a rule and the four information sections; and the three short pages sent in its
// place (disabled, locked out, proxy refused on an authenticating relay).

#include <string>

#include "text/AutoUString.h"
#include "text/time/TimeInterval.h"

class BufferDirCounter;
class GatherOptionsManager;
class HTTPServerConfiguration;
class PostFileOptionsManager;
class PostResultsConfiguration;
class URLToGatherIDMap;

// Builds a PostResultsConfiguration of its own for the call.
AutoUString<UTF8> RelayDiagnosticsOut(GatherOptionsManager& gather, PostFileOptionsManager& postFile,
                                      HTTPServerConfiguration& server, URLToGatherIDMap& sites,
                                      BufferDirCounter& normalBuffer, BufferDirCounter& fastBuffer);
// The same with the call's posted-results configuration given.
AutoUString<UTF8> RelayDiagnosticsOut(GatherOptionsManager& gather, PostFileOptionsManager& postFile,
                                      HTTPServerConfiguration& server, URLToGatherIDMap& sites,
                                      BufferDirCounter& normalBuffer, BufferDirCounter& fastBuffer,
                                      PostResultsConfiguration& postResults);

AutoUString<UTF8> TitleSectionOut();

AutoUString<UTF8> RelayDiagnosticsDisabledOut();
AutoUString<UTF8> RelayDiagnosticsLockoutOut();
// The same page saying how long the lock-out lasts: "Try again in 1 minute." (seconds rounded up).
AutoUString<UTF8> RelayDiagnosticsLockoutOut(TimeInterval remaining);
// "1 minute", "2 minutes 5 seconds", "40 seconds": a wait in whole seconds, rounded up.
std::string WaitText(TimeInterval wait);
AutoUString<UTF8> RelayDiagnosticsNotAuthenticated();
