#include "mailbox/MailboxPlugIn.h"

#include "core/ConstData.h"
#include "core/DataReader.h"
#include "core/StringReceiver.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "mailbox/MailboxResponseFormat.h"
#include "mailbox/MailboxState.h"
#include "notify/TryParseJSONBody.h"

namespace {

void Log(const UStringRef<UTF8>& category, const UStringRef<UTF8>& line)
{
    if (IsLogging(category))
        LogStreamHandler(category, U8("")) << line;
}

void AnswerEmpty(HTTPPlugInInterface& channel, HTTP::StatusCode status)
{
    StartReceiveAndEnd(channel.Response(), HTTPResponse(status, U8("")));
}

}  // namespace

MailboxPlugIn::MailboxPlugIn(MailboxState& state) : HTTPPlugIn(U8("mailbox-request"), ThreadPerRequest), m_state(state)
{
}

void MailboxPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    if (!(channel->Parameters()->method == HTTPMethod::POST)) {
        AnswerEmpty(*channel, 405);
        return;
    }
    // What a child sent wrong is its error, not ours: it hears 400 (413 past the bound) rather than a reset
    // connection.
    MailboxRequest request;
    if (!ReadJSONBody(*channel, Name(), [&](const SharingPtr<JSONValue>& json) { request = ReadMailboxRequest(json); }))
        return;

    Log(U8("debug"), U8("Start processing mailbox request."));
    std::string body;
    try {
        const MailboxResponse response = m_state.ProcessRequest(request);
        Log(U8("debug"), U8("End processing mailbox request."));
        StringReceiver collect(body);
        WriteMailboxResponse(collect, response);
    } catch (...) {
        // Nothing is written yet, so the child can still be told.
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << "Mailbox request failed: " << MakeDiagnosticMessage().Ref();
        AnswerEmpty(*channel, 500);
        return;
    }
    StartReceiveAndEnd(channel->Response(), BinaryHTTPResponse(body));
}
