/*
 * Answers masthead requests from one of two files, tried in a fixed order. The chosen file is read
 * into memory as a whole before the response starts, so its length is known for the header and a
 * read error can still be answered with an error status.
 */
#include "gather/MastheadPlugIn.h"

#include <exception>
#include <string>

#include "core/StartReceiveAndEnd.h"
#include "gather/GatherState.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileItem.h"
#include "platform/FileReading.h"
#include "site/DeploymentMasthead.h"
#include "site/DeploymentMastheadLocation.h"

namespace {

bool Exists(const FileLocation& file)
{
    UnixPlatform::UnixFileInfo info;
    // The empty location is ruled out before the file system is asked, and a successful query is
    // not enough: the state must be 0 or 1 as well.
    return !file.IsEmpty() && info.Set(file) == 0 && (info.state == 0 || info.state == 1);
}

// Receive appends, so the file may arrive in several pieces. The using declaration keeps the base
// class's other Receive overloads visible beside the override.
class Collector : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData data) override { text.append(data.Chars(), data.Length()); }
    void ReceiveEnd() override {}
    std::string text;
};

}  // namespace

MastheadPlugIn::MastheadPlugIn(GatherState& state)
    : HTTPPlugIn(U8("masthead"), ThreadPerRequest), m_state(state), m_actionSite(TheDeploymentMasthead().GatherURL())
{
    AddPath(U8("masthead/masthead.aywm"));
}

void MastheadPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    try {
        // A relay that holds no record of the action site yet serves the deployment's own masthead.
        const FileLocation mirror = m_state.TryGetCurrentLocationOrEmpty(m_actionSite);
        FileLocation file = mirror.IsEmpty() ? FileLocation() : mirror.Child(U8("ActionSite.aywm"));
        // An empty location fails Exists, so a missing mirror and a mirror without the file both
        // lead to the deployment masthead. The second test then checks that fallback itself.
        if (!Exists(file)) file = GetDeploymentMastheadLocation();
        if (!Exists(file)) {
            StartReceiveAndEnd(channel->Response(), PlainTextHTTPResponse(404, U8("Masthead file not found")));
            return;
        }
        Collector bytes;
        ReadFile(file, bytes, 0, nullptr);
        HTTPResponse response(200, HTTPText::Ref(bytes.text));
        response.Header(U8("Content-Length"), HTTPText::Ref(std::to_string(bytes.text.size())));
        StartReceiveAndEnd(channel->Response(), response);
    } catch (const std::exception&) {
        const AutoUString<UTF8> diagnostic = MakeDiagnosticMessage();
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << U8("MastheadPlugin Error: ") << diagnostic.Ref();
        // Once a response has begun, a second one would end up in the middle of it, so the failure
        // is then only logged.
        if (!channel->ResponseStarted())
            StartReceiveAndEnd(channel->Response(), PlainTextHTTPResponse(500, diagnostic.Ref()));
    }
}
