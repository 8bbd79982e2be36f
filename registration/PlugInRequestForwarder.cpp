#include "registration/PlugInRequestForwarder.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "settings/ConfigurationNumber.h"
#include "text/MakeUString.h"

URL PlugInRequestForwarder::ParentURL() const
{
    const ConfigurationString parent(cConfigurationClient, U8("Trennavar Server"), U8("ClientRegister"),
                                     U8("ParentRelayURL"), U8(""));
    if (parent.value.Ref().IsEmpty()) throw ParentMissingException();
    return URL(parent.value.Ref());
}

HTTPResponse ForwardToParent(const std::function<URL()>& buildUrl,
                             const std::function<void(const URL&, HTTPResponseReceiver&)>& send,
                             const UStringRef<UTF8>& unableToForward, const UStringRef<UTF8>& noParent)
{
    HTTPResponse answer;
    HTTPResponseMaker maker;
    URL url;
    try {
        url = buildUrl();
    } catch (const ParentMissingException&) {
        return ClientHTTPResponse(503, noParent);
    }
    try {
        send(url, maker(answer));
    } catch (...) {
        AutoUString<UTF8> text = MakeUString(unableToForward);
        text += MakeDiagnosticMessage().Ref();
        if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << text.Ref();
        return ClientHTTPResponse(500, text.Ref());
    }
    return ClientHTTPResponse(answer.status, answer.BodyRef());
}
