/*
 * Runs the background gather loop and answers gather requests, two activities that share only the
 * plug-in object. Each request passes the referer check, has its command taken from the URL and is
 * handed to the request handler, which writes the answer.
 */
#include "gather/KIVGatherMirrorPlugIn.h"

#include <exception>

#include "core/StartReceiveAndEnd.h"
#include "formats/LastComponentName.h"
#include "http/server/HTTPResponse.h"
#include "logging/MakeDiagnosticMessage.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"
#include "text/UStringRefIgnoringCase.h"

namespace {

const char kComponent[] = "KIVGatherMirror: ";

}  // namespace

KIVGatherMirrorPlugIn::KIVGatherMirrorPlugIn(GatherOptionsManager& options, GatherLoopWork& work,
                                             const HTTPRequester& requester, GatherRequestHandler& handler)
    : HTTPPlugIn(U8("KIVGatherMirror"), ThreadPerRequest), m_handler(handler)
{
    AddPath(U8("cgi-bin/qvtrennavar/KIVGatherMirror.exe"));
    // The thread starts as the constructor's last step, when the stop event exists and nothing
    // after it can throw. It holds references to the options, work and requester, so these must
    // outlive the plug-in.
    m_gatherThread = std::thread([this, &options, &work, &requester] { GatherMain(options, m_stop, work, requester); });
}

KIVGatherMirrorPlugIn::~KIVGatherMirrorPlugIn()
{
    // The event is set before the join, which would otherwise wait for a loop that was never told
    // to stop.
    m_stop.SetEvent();
    if (m_gatherThread.joinable()) m_gatherThread.join();
}

AutoUString<UTF8> KIVGatherMirrorPlugIn::Command(const URL& url)
{
    AutoUString<UTF8> last = LastComponentName(url);
    // The match ignores case but the text is returned as received: "-Version" stays "-Version",
    // while "foo" becomes "-kivgather".
    for (const UStringRef<UTF8> kept : {U8("-version"), U8("-rootversion"), U8("-siteversion")})
        if (EqualIgnoringCase(last.Ref(), kept)) return last;
    return MakeUString(U8("-kivgather"));
}

void KIVGatherMirrorPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    if (!IsRefererValid(*channel)) {
        StartReceiveAndEnd(channel->Response(), ErrorHTTPResponse(401));
        return;
    }
    try {
        const HTTPRequestPtr request = channel->Parameters();
        const AutoUString<UTF8> command = Command(request->url);
        m_handler.KIVGatherOut(*channel, command, request->url, EncodingCast<UTF8>(request->method.Name()),
                               channel->GetClientIPAddress());
    } catch (const std::exception&) {
        channel->LogError(EncodingCast<UTF8>(kComponent), MakeDiagnosticMessage());
        // The diagnostic stays in the log: the requester learns only that its request failed.
        if (!channel->ResponseStarted())
            StartReceiveAndEnd(channel->Response(),
                               PlainTextHTTPResponse(500, U8("The gather request could not be answered.")));
    }
}
