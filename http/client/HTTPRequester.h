#pragma once

// The chief header of the upstream client. HTTPRequester is the one door through which the relay makes an
// outgoing request: Get, Post and Head build the method, the body and the response path and hand them to
// Request, which applies the options' secure-transfer mode (https first, optionally falling back to the
// caller's http URL, with its log lines) and calls the virtual RequestImpl. The base RequestImpl sends a
// one-shot request on a sender of its own; the relay's parent requester overrides it with pooled
// connections. Every request runs on the calling thread to the end of its response; failures are
// exceptions, never statuses.
//
// The rest of the directory, reachable from here:
//   http/client/HTTPRequestSender.h        one libcurl transfer at a time, HTTPResponseReader, ReadReader
//   http/client/HTTPRequestOptions.h       the options of a transfer, ProxyInfo, ProgressReceiver
//   http/client/CurlWrappers.h             curl:: wrappers, holders and curl::Error
//   http/client/UnexpectedHTTPResponse.h   the exception of a status the caller did not accept
//   http/client/HTTP200ResponseReceiver.h  the receiver that accepts only 200
//   http/client/ArrivalTimeWriter.h        the records of the download back channel
//   http/client/HeaderHandler.h            raw header hooks of gather requests
//   http/client/HttpHandler.h              transfer handlers (HttpHandler, NameValueHttpHandler)
//   http/client/AuthenticationHandler.h    answers to Basic authentication challenges

#include <cstdint>

#include "core/ConstData.h"
#include "core/DataReader.h"
#include "core/NullOr.h"
#include "formats/URL.h"
#include "http/client/HTTPRequestOptions.h"
#include "http/client/HTTPRequestSender.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPMethod.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPResponseReceiver.h"
#include "platform/FileLocation.h"

class HTTPRequester {
public:
    HTTPRequester() = default;
    virtual ~HTTPRequester() = default;

    // Every event to the caller's receiver, whatever the status.
    void Get(const URL& url, HTTPResponseReceiver& receiver, const HTTPHeaders& headers,
             NullOrConstRef<Interruptor> interruptor, bool requireTLS12, const HTTPRequestOptions& options) const;
    // Status 200 required.
    HTTPResponse Get(const URL& url, bool downstream, const HTTPHeaders& headers,
                     const HTTPRequestOptions& options) const;
    // The body replaces the file only after status 200 and the whole body.
    void Get(const URL& url, const FileLocation& file, const HTTPHeaders& headers,
             const HTTPRequestOptions& options) const;
    void Get(const URL& url, const FileLocation& file, const HTTPRequestOptions& options) const;
    // Default-constructed options.
    void Post(const URL& url, ConstData body, HTTPResponseReceiver& receiver, const HTTPHeaders& headers,
              NullOrConstRef<Interruptor> interruptor) const;
    void Head(const URL& url, HTTPResponseReceiver& receiver, const HTTPHeaders& headers,
              NullOrConstRef<Interruptor> interruptor, bool requireTLS12, const HTTPRequestOptions& options) const;
    // Status 200 required.
    HTTPResponse Post(const URL& url, const FileLocation& body, const HTTPHeaders& headers,
                      const HTTPRequestOptions& options) const;
    HTTPResponse Post(const URL& url, ConstData body, const HTTPHeaders& headers,
                      NullOrConstRef<Interruptor> interruptor, bool downstream,
                      const HTTPRequestOptions& options) const;

    void Request(const HTTPMethod& method, const URL& url, HTTPResponseReceiver& receiver, DataReader& body,
                 uint64_t bodySize, const HTTPHeaders& headers, NullOrConstRef<Interruptor> interruptor,
                 bool downstream, bool requireTLS12, const HTTPRequestOptions& options) const;

protected:
    // Sends one request; the base ignores the interruptor and both flags.
    virtual void RequestImpl(const HTTPMethod& method, const URL& url, HTTPResponseReceiver& receiver,
                             DataReader& body, uint64_t bodySize, const HTTPHeaders& headers,
                             NullOrConstRef<Interruptor> interruptor, bool downstream, bool requireTLS12,
                             const HTTPRequestOptions& options) const;
};

// The site tag of a URL: the last segment of its path; empty without a path.
UStringRef<UTF8> SiteTagOf(const URL& url);

// One transfer on the given sender: request line, the caller's fields, the throttle fields, the body, then
// the response into the receiver.
void HTTPRequest(HTTPRequestSender& sender, const HTTPMethod& method, const URL& url, DataReader& body,
                 uint64_t bodySize, HTTPResponseReceiver& receiver, const HTTPRequestOptions& options,
                 const HTTPHeaders& headers);
// The same on a sender of its own, destroyed afterwards (also when an exception leaves).
void HTTPRequest(const HTTPMethod& method, const URL& url, DataReader& body, uint64_t bodySize,
                 HTTPResponseReceiver& receiver, const HTTPRequestOptions& options, const HTTPHeaders& headers);
void HTTPRequest(const HTTPMethod& method, const URL& url, ConstData body, HTTPResponseReceiver& receiver,
                 const HTTPRequestOptions& options, const HTTPHeaders& headers);
void HTTPRequest(const HTTPMethod& method, const URL& url, const FileLocation& body, HTTPResponseReceiver& receiver,
                 const HTTPRequestOptions& options, const HTTPHeaders& headers);

// Convenience forms; the DataReceiver and file targets require status 200.
void HTTPGet(const URL& url, HTTPResponseReceiver& receiver, const HTTPRequestOptions& options, const HTTPHeaders& headers);
void HTTPGet(const URL& url, DataReceiver& body, const HTTPRequestOptions& options, const HTTPHeaders& headers);
void HTTPGet(const URL& url, const FileLocation& file, const HTTPRequestOptions& options, const HTTPHeaders& headers);
void HTTPPost(const URL& url, ConstData body, HTTPResponseReceiver& receiver, const HTTPRequestOptions& options,
              const HTTPHeaders& headers);
void HTTPPost(const URL& url, ConstData body, DataReceiver& target, const HTTPRequestOptions& options,
              const HTTPHeaders& headers);
void HTTPPost(const URL& url, const FileLocation& body, HTTPResponseReceiver& receiver,
              const HTTPRequestOptions& options, const HTTPHeaders& headers);
void HTTPPost(const URL& url, const FileLocation& body, DataReceiver& target, const HTTPRequestOptions& options,
              const HTTPHeaders& headers);
void HTTPPut(const URL& url, ConstData body, HTTPResponseReceiver& receiver, const HTTPRequestOptions& options,
             const HTTPHeaders& headers);
void HTTPPut(const URL& url, ConstData body, DataReceiver& target, const HTTPRequestOptions& options,
             const HTTPHeaders& headers);
void HTTPPut(const URL& url, const FileLocation& body, HTTPResponseReceiver& receiver,
             const HTTPRequestOptions& options, const HTTPHeaders& headers);
void HTTPPut(const URL& url, const FileLocation& body, DataReceiver& target, const HTTPRequestOptions& options,
             const HTTPHeaders& headers);
void HTTPDelete(const URL& url, HTTPResponseReceiver& receiver, const HTTPRequestOptions& options,
                const HTTPHeaders& headers);
void HTTPDelete(const URL& url, DataReceiver& target, const HTTPRequestOptions& options, const HTTPHeaders& headers);
