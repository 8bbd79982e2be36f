#include "mailbox/MailboxPlugIn.h"

#include "core/ConstData.h"
#include "core/DataReader.h"
#include "core/StringReceiver.h"
#include "core/NumeralTooLarge.h"
#include "formats/JSONExceptions.h"
#include "http/server/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "mailbox/MailboxResponseFormat.h"
#include "mailbox/MailboxState.h"
#include "notify/TryParseJSONBody.h"
#include "platform/ZlibFilter.h"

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
    // What a child sent wrong is its error, not ours: it hears 400 rather than a reset connection.
    MailboxRequest request;
    try {
        const SharingPtr<JSONValue> json = TryParseJSONBody(*channel);
        if (!json) {
            AnswerEmpty(*channel, 400);
            return;
        }
        request = ReadMailboxRequest(json);
    } catch (const HTTPPlugInAbortException&) {
        throw;
    } catch (const HTTPPlugInTimeoutException&) {
        throw;
    } catch (const InvalidJSON&) {
        AnswerEmpty(*channel, 400);
        return;
    } catch (const NoJSONValue&) {
        AnswerEmpty(*channel, 400);
        return;
    } catch (const NoSuchJSONValue&) {
        AnswerEmpty(*channel, 400);
        return;
    } catch (const JSONTypeMismatch&) {
        AnswerEmpty(*channel, 400);
        return;
    } catch (const NumeralTooLarge&) {
        AnswerEmpty(*channel, 400);
        return;
    } catch (const UnknownMailboxRequestVersion&) {
        AnswerEmpty(*channel, 400);
        return;
    } catch (const ZlibException&) {
        AnswerEmpty(*channel, 400);
        return;
    } catch (const NotificationBodyTooLarge&) {
        AnswerEmpty(*channel, 400);
        return;
    }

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
