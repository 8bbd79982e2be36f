#pragma once

// KIVGatherMirrorPlugIn: answers the gather requests of child relays and clients on
// "cgi-bin/qvtrennavar/KIVGatherMirror.exe" (one thread per request) and owns the gather thread, started by
// the constructor and stopped and joined by the destructor through an event of its own: the process-wide stop
// event is left to its owner, who reads it to tell a stop request from a server that could not start. A request from a foreign page (the framework's
// "Referer"/"Origin" check) gets 401; the command is the decoded last path component: "-version",
// "-rootversion" and "-siteversion" (any letter case) as received, anything else "-kivgather". The answer is
// the gather request handler's; a failure is logged and answered 500 with a fixed text.

#include <thread>

#include "core/IPAddressUnified.h"
#include "formats/URL.h"
#include "gather/GatherLoop.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "platform/Event.h"
#include "text/UStringRef.h"

class GatherOptionsManager;
class HTTPRequester;

// The gather request handler of the serving share: writes the whole response to the channel.
class GatherRequestHandler {
public:
    virtual ~GatherRequestHandler() = default;
    virtual void KIVGatherOut(HTTPPlugInInterface& channel, const UStringRef<UTF8>& command, const URL& requestURL,
                              const UStringRef<UTF8>& method, const IPAddressUnified& client) = 0;
};

class KIVGatherMirrorPlugIn : public HTTPPlugIn {
public:
    KIVGatherMirrorPlugIn(GatherOptionsManager& options, GatherLoopWork& work, const HTTPRequester& requester,
                          GatherRequestHandler& handler);
    ~KIVGatherMirrorPlugIn() override;

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;

    // The command a request URL names.
    static AutoUString<UTF8> Command(const URL& url);

private:
    UnixPlatform::Event m_stop;
    GatherRequestHandler& m_handler;
    std::thread m_gatherThread;
};
