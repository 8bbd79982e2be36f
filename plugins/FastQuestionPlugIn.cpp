#include "plugins/FastQuestionPlugIn.h"

#include "core/AsciiNumerals.h"
#include "core/NotANumeral.h"
#include "core/NumeralTooLarge.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponseReceiver.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "plugins/FastQuestionCollection.h"

namespace {

const UStringRef<UTF8> cQueryIdParameter = U8("query-id");
// ConnectedSocket's mark for a client certificate the request policy found valid.
constexpr uint32_t cValidCertificate = 1;

}  // namespace

FastQuestionPlugIn::FastQuestionPlugIn(bool authenticating)
    : HTTPPlugIn(U8("retrieve-query-content"), ThreadPerRequest), m_authenticating(authenticating)
{
}

FastQuestionPlugIn::~FastQuestionPlugIn() = default;

HTTPResponse FastQuestionPlugIn::Answer(const HTTPRequestParameters& request)
{
    const CGIParameterMgr parameters(request.url);
    if (!parameters.ExistsParam(cQueryIdParameter))
        return ClientHTTPResponse(400, U8("\r\nError: no question ID specified\r\n"));
    if (request.method != HTTPMethod::GET) return ClientHTTPResponse(405, U8("Only GETs are allowed"));
    if (m_authenticating && request.connection.CertificateMark() != cValidCertificate)
        return ClientHTTPResponse(403, U8("Invalid existing certificate for retrieve-query-content"));
    // A client's malformed ID is its own error, not the relay's: a 400, without a critical line or a reset.
    try {
        return HandleRequest(parameters.GetSingleValueString(cQueryIdParameter));
    } catch (const MoreThanOneURLValue&) {
    } catch (const NotANumeral&) {
    } catch (const NumeralTooLarge&) {
    }
    return ClientHTTPResponse(400, U8("\r\nError: invalid question ID specified\r\n"));
}

void FastQuestionPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    StartReceiveAndEnd(channel->Response(), Answer(*channel->Parameters()));
}

RelayFastQuestionPlugIn::RelayFastQuestionPlugIn(bool authenticating, RelayHTTPRequester& requester)
    : FastQuestionPlugIn(authenticating), m_requester(requester)
{
}

RelayFastQuestionPlugIn::~RelayFastQuestionPlugIn() = default;

HTTPResponse RelayFastQuestionPlugIn::HandleRequest(const UStringRef<UTF8>& queryId)
{
    const uint32_t id = ReadAsciiDecimalNumeral(ConstData(queryId.begin(), queryId.end()));
    const AutoUString<UTF8> body = FastQuestionCollection::The().GetFastQuestion(id);
    if (!body.Ref().IsEmpty()) return ClientHTTPResponse(200, body.Ref());
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "Error: No query available for a client requesting query id = " << id;
    return ClientHTTPResponse(503, U8("No query available for the required id"));
}
