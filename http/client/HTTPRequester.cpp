#include "http/client/HTTPRequester.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "formats/URLInfo.h"
#include "formats/URLResolution.h"
#include "http/client/HTTP200ResponseReceiver.h"
#include "http/client/ThrottleHeaders.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileReading.h"
#include "platform/FileReplacingDataSink.h"
#include "text/time/Instant.h"

namespace {

// Site tags whose https attempt failed since the set was last emptied; the first fall-back per site in an
// hour-long window is logged as critical.
struct HttpsSites {
    std::mutex mutex;
    std::set<std::string> tags;
    Instant lastCleared = Instant::Jan_1_1970_GMT();
};

HttpsSites& TheHttpsSites()
{
    static HttpsSites* sites = new HttpsSites;
    return *sites;
}

bool NoteHttpsFailure(const UStringRef<UTF8>& tag)
{
    HttpsSites& sites = TheHttpsSites();
    std::lock_guard<std::mutex> lock(sites.mutex);
    const Instant now = Instant::Now();
    if (sites.lastCleared < now - TimeInterval(3600LL * 1000000)) {
        sites.tags.clear();
        sites.lastCleared = now;
    }
    return sites.tags.insert(HTTPText::Std(tag)).second;
}

bool IsHttpsURL(const URL& url)
{
    const URLInfo info(url.UTextWithFragment());
    return info.HasScheme() && HTTPText::EqualIgnoringCase(HTTPText::View(info.Scheme()), "https");
}

bool IsGetOrHead(const HTTPMethod& method) { return method == HTTPMethod::GET || method == HTTPMethod::HEAD; }

ConstData BodyRange(ConstData body) { return body.end() > body.begin() ? body : ConstData(); }

// A request body goes to the sender in pieces of up to this size: each piece costs the sender a wait on the
// socket and a send of its own, which at 2 KiB a piece made a large upload's system calls its cost.
constexpr uint64_t cBodyPiece = 256 * 1024;

void PassRequestBody(DataReader& body, uint64_t size, DataReceiver& target)
{
    ReadReader(body, target, static_cast<size_t>(std::min(std::max<uint64_t>(size, 2048), cBodyPiece)));
}

void ReplaceFile(const HTTPRequester& requester, const URL& url, const FileLocation& file, const HTTPHeaders& headers,
                 const HTTPRequestOptions& options)
{
    FileReplacingDataSink sink;
    HTTP200ResponseReceiver check(sink(file, file));
    requester.Request(HTTPMethod::GET, url, check, DataReader::Empty(), 0, headers, NullOrConstRef<Interruptor>(),
                      false, true, options);
}

}  // namespace

UStringRef<UTF8> SiteTagOf(const URL& url)
{
    const UStringRef<UTF8> text = url.UTextWithFragment();
    const URLInfo info(text);
    if (!info.HasPath()) return UStringRef<UTF8>();
    const UStringRef<UTF8> path = info.Path().UText();
    const unsigned char* last = path.begin();
    for (const unsigned char* p = path.begin(); p != path.end(); ++p)
        if (*p == '/') last = p + 1;
    return UStringRef<UTF8>(last, path.end());
}

void HTTPRequester::Request(const HTTPMethod& method, const URL& url, HTTPResponseReceiver& receiver, DataReader& body,
                            uint64_t bodySize, const HTTPHeaders& headers, NullOrConstRef<Interruptor> interruptor,
                            bool downstream, bool requireTLS12, const HTTPRequestOptions& options) const
{
    const SecureTransferProtocolUsage mode = options.transferProtocolUsage;
    const bool https = mode == cSecureTransferHTTPSOnly || mode == cSecureTransferHTTPSThenHTTP;
    URL target = MakeURLHttpsIfRequested(url, https);

    std::string fallback;
    bool retried = false;
    bool firstFailure = false;
    // Only a request without a body falls back: a posted body would go out again in clear text.
    if (mode == cSecureTransferHTTPSThenHTTP && !IsHttpsURL(url) && IsGetOrHead(method)) {
        try {
            RequestImpl(method, target, receiver, body, bodySize, headers, interruptor, downstream, requireTLS12,
                        options);
            return;
        } catch (...) {
            const UStringRef<UTF8> tag = SiteTagOf(url);
            if (!tag.IsEmpty()) firstFailure = NoteHttpsFailure(tag);
            fallback += "HTTPS connection to {" + HTTPText::Std(target.UTextWithFragment()) +
                        "} was unsuccessful due to {" + HTTPText::Std(MakeDiagnosticMessage().Ref()) + "}";
            target = url;
            body.Reset();
            retried = true;
        }
    }
    const UStringRef<UTF8> category = firstFailure ? U8("critical") : U8("debug");
    try {
        RequestImpl(method, target, receiver, body, bodySize, headers, interruptor, downstream, requireTLS12, options);
    } catch (...) {
        if (retried && IsLogging(category)) LogStreamHandler(category, U8("")) << HTTPText::Ref(fallback);
        throw;
    }
    if (retried && IsLogging(category))
        LogStreamHandler(category, U8("")) << "HTTP gather for " << url.UTextWithFragment() << " was successful. "
                                           << HTTPText::Ref(fallback) << "; retried using HTTP";
}

void HTTPRequester::RequestImpl(const HTTPMethod& method, const URL& url, HTTPResponseReceiver& receiver,
                                DataReader& body, uint64_t bodySize, const HTTPHeaders& headers,
                                NullOrConstRef<Interruptor>, bool, bool, const HTTPRequestOptions& options) const
{
    HTTPRequest(method, url, body, bodySize, receiver, options, headers);
}

void HTTPRequester::Get(const URL& url, HTTPResponseReceiver& receiver, const HTTPHeaders& headers,
                        NullOrConstRef<Interruptor> interruptor, bool requireTLS12,
                        const HTTPRequestOptions& options) const
{
    Request(HTTPMethod::GET, url, receiver, DataReader::Empty(), 0, headers, interruptor, false, requireTLS12, options);
}

HTTPResponse HTTPRequester::Get(const URL& url, bool downstream, const HTTPHeaders& headers,
                                const HTTPRequestOptions& options) const
{
    HTTPResponse response;
    HTTP200ResponseReceiver check;
    HTTPResponseMaker maker;
    Request(HTTPMethod::GET, url, maker(check, response), DataReader::Empty(), 0, headers,
            NullOrConstRef<Interruptor>(), downstream, true, options);
    return response;
}

void HTTPRequester::Get(const URL& url, const FileLocation& file, const HTTPHeaders& headers,
                        const HTTPRequestOptions& options) const
{
    ReplaceFile(*this, url, file, headers, options);
}

void HTTPRequester::Get(const URL& url, const FileLocation& file, const HTTPRequestOptions& options) const
{
    ReplaceFile(*this, url, file, HTTPHeaders(), options);
}

void HTTPRequester::Post(const URL& url, ConstData body, HTTPResponseReceiver& receiver, const HTTPHeaders& headers,
                         NullOrConstRef<Interruptor> interruptor) const
{
    const ConstData range = BodyRange(body);
    ConstDataReader reader(range);
    const HTTPRequestOptions options;
    Request(HTTPMethod::POST, url, receiver, reader, range.Length(), headers, interruptor, false, true, options);
}

void HTTPRequester::Head(const URL& url, HTTPResponseReceiver& receiver, const HTTPHeaders& headers,
                         NullOrConstRef<Interruptor> interruptor, bool requireTLS12,
                         const HTTPRequestOptions& options) const
{
    Request(HTTPMethod::HEAD, url, receiver, DataReader::Empty(), 0, headers, interruptor, false, requireTLS12, options);
}

HTTPResponse HTTPRequester::Post(const URL& url, const FileLocation& body, const HTTPHeaders& headers,
                                 const HTTPRequestOptions& options) const
{
    FileReadingPath path(body, false);
    FileReader reader(path, 0);
    HTTPResponse response;
    HTTP200ResponseReceiver check;
    HTTPResponseMaker maker;
    Request(HTTPMethod::POST, url, maker(check, response), reader, path.Length(), headers,
            NullOrConstRef<Interruptor>(), false, true, options);
    return response;
}

HTTPResponse HTTPRequester::Post(const URL& url, ConstData body, const HTTPHeaders& headers,
                                 NullOrConstRef<Interruptor> interruptor, bool downstream,
                                 const HTTPRequestOptions& options) const
{
    const ConstData range = BodyRange(body);
    ConstDataReader reader(range);
    HTTPResponse response;
    HTTP200ResponseReceiver check;
    HTTPResponseMaker maker;
    Request(HTTPMethod::POST, url, maker(check, response), reader, range.Length(), headers, interruptor, downstream,
            true, options);
    return response;
}

void HTTPRequest(HTTPRequestSender& sender, const HTTPMethod& method, const URL& url, DataReader& body,
                 uint64_t bodySize, HTTPResponseReceiver& receiver, const HTTPRequestOptions& options,
                 const HTTPHeaders& headers)
{
    HTTPRequestReceiver& request = sender.StartRequest();
    request.Start(method, url);
    PutAllFields(request, headers);
    PutThrottleHeaders(request, options.throttleSettings);
    PassRequestBody(body, bodySize, request.StartBody(bodySize));
    request.ReceiveEnd();
    ReadReader(sender.ReadResponse(), receiver);
}

void HTTPRequest(const HTTPMethod& method, const URL& url, DataReader& body, uint64_t bodySize,
                 HTTPResponseReceiver& receiver, const HTTPRequestOptions& options, const HTTPHeaders& headers)
{
    HTTPRequestSender sender(options);
    HTTPRequest(sender, method, url, body, bodySize, receiver, options, headers);
}

void HTTPRequest(const HTTPMethod& method, const URL& url, ConstData body, HTTPResponseReceiver& receiver,
                 const HTTPRequestOptions& options, const HTTPHeaders& headers)
{
    const ConstData range = BodyRange(body);
    ConstDataReader reader(range);
    HTTPRequest(method, url, reader, range.Length(), receiver, options, headers);
}

void HTTPRequest(const HTTPMethod& method, const URL& url, const FileLocation& body, HTTPResponseReceiver& receiver,
                 const HTTPRequestOptions& options, const HTTPHeaders& headers)
{
    FileReadingPath path(body, false);
    FileReader reader(path, 0);
    HTTPRequest(method, url, reader, path.Length(), receiver, options, headers);
}

namespace {

template <class Body>
void ToTarget(const HTTPMethod& method, const URL& url, const Body& body, DataReceiver& target,
              const HTTPRequestOptions& options, const HTTPHeaders& headers)
{
    HTTP200ResponseReceiver check(target);
    HTTPRequest(method, url, body, check, options, headers);
}

}  // namespace

void HTTPGet(const URL& url, HTTPResponseReceiver& receiver, const HTTPRequestOptions& options, const HTTPHeaders& headers)
{
    HTTPRequest(HTTPMethod::GET, url, ConstData(), receiver, options, headers);
}

void HTTPGet(const URL& url, DataReceiver& body, const HTTPRequestOptions& options, const HTTPHeaders& headers)
{
    ToTarget(HTTPMethod::GET, url, ConstData(), body, options, headers);
}

void HTTPGet(const URL& url, const FileLocation& file, const HTTPRequestOptions& options, const HTTPHeaders& headers)
{
    FileReplacingDataSink sink;
    ToTarget(HTTPMethod::GET, url, ConstData(), sink(file, file), options, headers);
}

void HTTPPost(const URL& url, ConstData body, HTTPResponseReceiver& receiver, const HTTPRequestOptions& options,
              const HTTPHeaders& headers)
{
    HTTPRequest(HTTPMethod::POST, url, body, receiver, options, headers);
}

void HTTPPost(const URL& url, ConstData body, DataReceiver& target, const HTTPRequestOptions& options,
              const HTTPHeaders& headers)
{
    ToTarget(HTTPMethod::POST, url, body, target, options, headers);
}

void HTTPPost(const URL& url, const FileLocation& body, HTTPResponseReceiver& receiver,
              const HTTPRequestOptions& options, const HTTPHeaders& headers)
{
    HTTPRequest(HTTPMethod::POST, url, body, receiver, options, headers);
}

void HTTPPost(const URL& url, const FileLocation& body, DataReceiver& target, const HTTPRequestOptions& options,
              const HTTPHeaders& headers)
{
    ToTarget(HTTPMethod::POST, url, body, target, options, headers);
}

void HTTPPut(const URL& url, ConstData body, HTTPResponseReceiver& receiver, const HTTPRequestOptions& options,
             const HTTPHeaders& headers)
{
    HTTPRequest(HTTPMethod::PUT, url, body, receiver, options, headers);
}

void HTTPPut(const URL& url, ConstData body, DataReceiver& target, const HTTPRequestOptions& options,
             const HTTPHeaders& headers)
{
    ToTarget(HTTPMethod::PUT, url, body, target, options, headers);
}

void HTTPPut(const URL& url, const FileLocation& body, HTTPResponseReceiver& receiver,
             const HTTPRequestOptions& options, const HTTPHeaders& headers)
{
    HTTPRequest(HTTPMethod::PUT, url, body, receiver, options, headers);
}

void HTTPPut(const URL& url, const FileLocation& body, DataReceiver& target, const HTTPRequestOptions& options,
             const HTTPHeaders& headers)
{
    ToTarget(HTTPMethod::PUT, url, body, target, options, headers);
}

void HTTPDelete(const URL& url, HTTPResponseReceiver& receiver, const HTTPRequestOptions& options,
                const HTTPHeaders& headers)
{
    HTTPRequest(HTTPMethod::DELETE, url, ConstData(), receiver, options, headers);
}

void HTTPDelete(const URL& url, DataReceiver& target, const HTTPRequestOptions& options, const HTTPHeaders& headers)
{
    ToTarget(HTTPMethod::DELETE, url, ConstData(), target, options, headers);
}
