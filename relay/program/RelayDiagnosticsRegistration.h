#pragma once

// The relay's diagnostics pages, built over the relay's own objects for its plug-in list.

#include <memory>

class BufferDirCounter;
class GatherOptionsManager;
class HTTPPlugIn;
class HTTPServerConfiguration;
class PostFileOptionsManager;
class URLToGatherIDMap;

std::unique_ptr<HTTPPlugIn> MakeRelayDiagnosticsPlugIn(GatherOptionsManager& options, PostFileOptionsManager& postFile,
                                                       HTTPServerConfiguration& configuration,
                                                       URLToGatherIDMap& sites, BufferDirCounter& reportBuffer,
                                                       BufferDirCounter& fastBuffer, bool authenticating);
