/*
 * Creates the diagnostics plug-in and returns it as a plain HTTPPlugIn owned by the caller.
 * Callers can build it with forward declarations alone, since the concrete plug-in type is named
 * only here.
 */
#include "relay/program/RelayDiagnosticsRegistration.h"

#include "diagnostics/RelayDiagnosticsPlugIn.h"

std::unique_ptr<HTTPPlugIn> MakeRelayDiagnosticsPlugIn(GatherOptionsManager& options, PostFileOptionsManager& postFile,
                                                       HTTPServerConfiguration& configuration,
                                                       URLToGatherIDMap& sites, BufferDirCounter& reportBuffer,
                                                       BufferDirCounter& fastBuffer, bool authenticating)
{
    return std::make_unique<RelayDiagnosticsPlugIn>(options, postFile, configuration, sites, reportBuffer, fastBuffer,
                                                    authenticating);
}
