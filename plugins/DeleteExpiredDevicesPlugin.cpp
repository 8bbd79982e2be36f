#include "plugins/DeleteExpiredDevicesPlugin.h"

#include <set>
#include <string>

#include "core/DataReader.h"
#include "core/IPAddressText.h"
#include "formats/URLBuilder.h"
#include "http/client/RelayHTTPRequester.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "registration/HeldBodiesBudget.h"

namespace {

constexpr uint32_t cValidCertificate = 1;

void Debug(const char* text)
{
    if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << text;
}

std::string Lower(const UStringRef<UTF8>& text)
{
    std::string lower(text.begin(), text.end());
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The names "Connection" lists, lower-cased and trimmed.
void AddConnectionTokens(const UStringRef<UTF8>& value, std::set<std::string>& names)
{
    const std::string text = Lower(value);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const size_t first = text.find_first_not_of(" \t", start);
        const size_t last = text.find_last_not_of(" \t", end == 0 ? 0 : end - 1);
        if (first != std::string::npos && first < end && last != std::string::npos && last >= first)
            names.insert(text.substr(first, last - first + 1));
        start = end + 1;
    }
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(p, p + text.size());
}

}  // namespace

HTTPHeaders DeviceDeletionHeaders(const HTTPHeaders& child, const IPAddressUnified& sender)
{
    std::set<std::string> dropped = {"connection", "keep-alive",        "proxy-connection", "proxy-authenticate",
                                     "proxy-authorization", "te",       "trailer",          "transfer-encoding",
                                     "upgrade",    "host",              "content-length",   "authorization",
                                     "cookie",     "x-forwarded-for"};
    for (auto field = child.begin(); field != child.end(); ++field)
        if (Lower(field.Name()) == "connection") AddConnectionTokens(field.Value(), dropped);
    HTTPHeaders headers;
    for (auto field = child.begin(); field != child.end(); ++field)
        if (!dropped.count(Lower(field.Name()))) headers.Add(field.Name(), field.Value());
    const auto address = IPAddressToText(sender);
    const std::string senderText(reinterpret_cast<const char*>(address.Start()), address.Length());
    const UStringRef<UTF8> given = child.ValueOrEmpty(U8("X-Forwarded-For"));
    const std::string forwarded = given.IsEmpty() ? senderText : std::string(given.begin(), given.end()) + ", " + senderText;
    headers.Add(U8("X-Forwarded-For"), Ref(forwarded));
    return headers;
}

DeleteExpiredDevicesPlugin::DeleteExpiredDevicesPlugin(RelayHTTPRequester& requester)
    : HTTPPlugIn(U8("DeleteExpiredDevices"), ThreadPerRequest), m_requester(requester)
{
}

DeleteExpiredDevicesPlugin::~DeleteExpiredDevicesPlugin() = default;

void DeleteExpiredDevicesPlugin::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    HTTPResponse answer;
    if (channel->Parameters()->method != HTTPMethod::POST) {
        Debug("DeleteExpiredDevicesPlugin: Only POSTs are allowed");
        answer = ClientHTTPResponse(405, U8("Only POSTs are allowed"));
    } else if (!channel->UsingSSL()) {
        Debug("DeleteExpiredDevicesPlugin: Redirect to HTTPS");
        answer = RedirectToHttpsResponse(*channel);
    } else {
        answer = HandleRequest(*channel);
    }
    StartReceiveAndEnd(channel->Response(), answer);
}

RelayDeleteExpiredDevicesPlugin::RelayDeleteExpiredDevicesPlugin(RelayHTTPRequester& requester)
    : DeleteExpiredDevicesPlugin(requester)
{
}

RelayDeleteExpiredDevicesPlugin::~RelayDeleteExpiredDevicesPlugin() = default;

URL RelayDeleteExpiredDevicesPlugin::ConstructUrlRequest() const
{
    URLBuilder builder(ParentURL());
    builder.Scheme("https").Path("/DeleteExpiredDevices").RemoveQuery().RemoveFragment();
    return builder.Finish();
}

HTTPResponse RelayDeleteExpiredDevicesPlugin::HandleRequest(HTTPPlugInInterface& channel)
{
    const HTTPRequestParameters& request = *channel.Parameters();
    if (request.connection.CertificateMark() != cValidCertificate) {
        Debug("DeleteExpiredDevicesPlugin: Invalid certificate error");
        return ClientHTTPResponse(403, U8("Invalid certificate"));
    }
    // Held whole in memory before it goes up: a body past the cap is refused before it is read.
    if (channel.GetContentLength() > cMaximumBodySize) {
        channel.Parameters()->closeAfterResponse = true;
        return ClientHTTPResponse(413, U8("DeleteExpiredDevices: The request body is too large"));
    }
    // Its whole length is taken from the shared budget before a byte is read.
    BudgetReservation reservation(HeldBodiesBudget());
    if (!reservation.TryAdd(channel.GetContentLength())) {
        channel.Parameters()->closeAfterResponse = true;
        return ClientHTTPResponse(413, U8("DeleteExpiredDevices: Too many requests at once: try again later"));
    }
    const HTTPHeaders headers = DeviceDeletionHeaders(request.headers, channel.GetClientIPAddress());
    return ForwardToParent([this] { return ConstructUrlRequest(); },
                           [&](const URL& url, HTTPResponseReceiver& receiver) {
                               const std::string body = ReadReader(channel);
                               m_requester.Post(url, ConstData(body.data(), body.data() + body.size()), receiver,
                                                headers, NullOrConstRef<Interruptor>());
                           },
                           U8("DeleteExpiredDevices: Unable to forward delete device request: "),
                           U8("DeleteExpiredDevices: No parent relay is configured"));
}
