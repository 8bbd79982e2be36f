#pragma once

// RelayGatherMirrorNewPlugIn: the gather status CGI at "cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe": the HTML
// report of every known site's gather state, the program version, and the commands that queue gathers
// ("-gatherall", "-gatherlatest", "-gatherversion"), which only a requester on this computer may send.

#include "http/server/HTTPPlugIn.h"

class ClientWriter;
class GatherState;
class URLToGatherIDMap;

class RelayGatherMirrorNewPlugIn : public HTTPPlugIn {
public:
    RelayGatherMirrorNewPlugIn(const URLToGatherIDMap& map, GatherState& state);
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;

private:
    const URLToGatherIDMap& m_map;
    GatherState& m_state;
};
