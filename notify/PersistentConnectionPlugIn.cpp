#include "notify/PersistentConnectionPlugIn.h"

#include "core/AsciiNumerals.h"
#include "http/client/RelayHTTPRequester.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"

namespace {

// The mark the relay's request policy gives a connection whose client certificate it found valid.
constexpr uint32_t cValidCertificateMark = 1;

void Debug(const char* line)
{
    if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << line;
}

void Answer(HTTPPlugInInterface& channel, const HTTPResponse& response)
{
    StartReceiveAndEnd(channel.Response(), response);
}

}  // namespace

PersistentConnectionPlugIn::PersistentConnectionPlugIn(RelayHTTPRequester& requester)
    : PersistentConnectionPlugIn(
          [&requester](const URL& parent, uint64_t id) { requester.OpenRelayPersistentConnection(parent, id); },
          [] { return URL(ReadLocalClientParentURLText().Ref()); })
{
}

PersistentConnectionPlugIn::PersistentConnectionPlugIn(Opener opener, ParentURLReader parentURL)
    : HTTPPlugIn(U8("OpenPersistentConnection"), ThreadPerRequest),
      m_open(std::move(opener)),
      m_parentURL(std::move(parentURL))
{
}

void PersistentConnectionPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    const HTTPRequestPtr request = channel->Parameters();
    if (request->method != HTTPMethod::GET) {
        Debug("PersistentConnectionPlugIn: Method Not Allowed error");
        Answer(*channel, HTTPResponse(405, U8("")));
        return;
    }
    if (!channel->UsingSSL()) {
        Debug("PersistentConnectionPlugIn: Redirect to HTTPS");
        Answer(*channel, RedirectToHttpsResponse(*channel));
        return;
    }
    if (request->connection.CertificateMark() != cValidCertificateMark) {
        Debug("PersistentConnectionPlugIn: Invalid certificate error");
        Answer(*channel, ClientHTTPResponse(403, U8("Invalid certificate")));
        return;
    }
    const CGIParameterMgr query(request->url);
    if (!query.ExistsParam(U8("computer-id"))) {
        Debug("PersistentConnectionPlugIn: No computer ID specified error");
        Answer(*channel, ClientHTTPResponse(400, U8("\r\nError: no computer ID specified\r\n")));
        return;
    }
    const UStringRef<UTF8> value = query.GetSingleValueString(U8("computer-id"));
    const uint64_t id = ReadAsciiDecimalNumeral64WithDefault(
        ConstData(reinterpret_cast<const unsigned char*>(value.begin()),
                  reinterpret_cast<const unsigned char*>(value.begin()) + value.SizeInBytes()),
        0);
    m_open(m_parentURL(), id);
    Answer(*channel, HTTPResponse(200, U8("")));
}
