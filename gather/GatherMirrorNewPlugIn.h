#pragma once

// RelayGatherMirrorNewPlugIn: the gather status CGI at "cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe": the HTML
// report of every known site's gather state, the program version, and the commands that queue gathers
// ("-gatherall", "-gatherlatest", "-gatherversion"), which only a requester on this computer may send.

#include <cstdint>

#include "http/server/plugin/HTTPPlugIn.h"
#include "text/UStringRef.h"

class ClientWriter;
class GatherState;
class URLToGatherIDMap;

class RelayGatherMirrorNewPlugIn : public HTTPPlugIn {
public:
    RelayGatherMirrorNewPlugIn(const URLToGatherIDMap& map, GatherState& state);
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;

    // The commands other than the three gathers, by the request path's last segment in lower case: the report
    // ("", "-report", "kivgathermirrornew.exe"), "-version", and "invalid command" for anything else.
    static void HandleGatherMirrorNewCommand(HTTPPlugInInterface& channel, ClientWriter& out, GatherState& state,
                                             const URLToGatherIDMap& map);
    // A whole HTML answer with the message as its body; the "x-kiv-gather-mirror-status" line
    // ("{gatherStatus},{version}") only when the gather status is not 0.
    static void HttpMsg(ClientWriter& out, const UStringRef<UTF8>& message, int32_t httpStatus, int32_t gatherStatus,
                        int32_t version);

    // The command handlers. The three that queue gathers answer 403 to a requester that may not queue them.
    static void GatherAllCommand(HTTPPlugInInterface& channel, ClientWriter& out, GatherState& state,
                                 const URLToGatherIDMap& map);
    static void GatherLatestCommand(HTTPPlugInInterface& channel, ClientWriter& out, GatherState& state);
    static void GatherVersionCommand(HTTPPlugInInterface& channel, ClientWriter& out, GatherState& state);
    static void WriteGatherStatusReport(HTTPPlugInInterface& channel, ClientWriter& out, GatherState& state,
                                        const URLToGatherIDMap& map);
    static void VersionCommand(HTTPPlugInInterface& channel, ClientWriter& out, GatherState& state);
    static void InvalidCommand(HTTPPlugInInterface& channel, ClientWriter& out, GatherState& state);

private:
    const URLToGatherIDMap& m_map;
    GatherState& m_state;
};
