#pragma once

// The transfer handlers of the client, followed through HttpHandlerResponseReceiver. HttpHandler records
// status and content length (downloads ask a file's size with it through Head); NameValueHttpHandler
// keeps the response head and has a stop callback, and its static HttpResponse writes the plain-text
// name-value answers of the gather CGI, each pair both as a header field and as a body line.

#include <cstdint>
#include <list>
#include <utility>

#include "formats/URL.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/plugin/HttpHandlerBase.h"
#include "text/CopiedUString.h"

// A callback; the stop check of the gather work throws from it when the work is to stop. The gather
// subsystem above uses this interface from here.
class GenericFunctor {
public:
    virtual ~GenericFunctor() = default;
    virtual void operator()() = 0;
};

class HttpHandler : public HttpHandlerBase {
public:
    explicit HttpHandler(const URL& url) : m_url(url) {}

    // New URL and User-Agent; the results start again.
    void Set(const URL& url, const UStringRef<UTF8>& userAgent);

    URL GetURL() const override { return m_url; }
    // A "User-Agent" field when a User-Agent text is set.
    void ProcessRequestHeader(MessageReceiver& receiver) override;
    void ProcessResponseHeader(const UStringRef<UTF8>&) override {}
    void SetHttpStatus(unsigned long status) override { this->status = static_cast<uint32_t>(status); }
    void SetContentLength(unsigned long long length) override
    {
        contentLength = length;
        lengthKnown = true;
    }
    void SetHeadersProcessed() override { headProcessed = true; }
    void ReceiveStart() override {}
    void Receive(ConstData) override {}
    void ReceiveEnd() override {}
    void ProgressSetMessage(const UStringRef<UTF8>&) override {}
    bool GetStop() override { return false; }

    // The value of the line that begins with name (given with its colon) in raw header text: case-sensitive,
    // only at a line start, blanks after the name skipped, up to CR, LF or the end; an empty view when absent.
    static UStringRef<UTF8> FindHeaderValue(const UStringRef<UTF8>& text, const UStringRef<UTF8>& name);

    uint32_t status = 0;
    uint64_t contentLength = 0;
    bool lengthKnown = false;
    bool headProcessed = false;

private:
    URL m_url;
    CopiedUString<UTF8> m_userAgent;
};

class NameValueHttpHandler : public HttpHandlerBase {
public:
    NameValueHttpHandler(GenericFunctor& stop, const UStringRef<UTF8>& url) : m_url(url), m_stop(stop) {}

    URL GetURL() const override { return m_url; }
    // "User-Agent: KIVRelay".
    void ProcessRequestHeader(MessageReceiver& receiver) override;
    void ProcessResponseHeader(const UStringRef<UTF8>& header) override { m_header = header; }
    void SetHttpStatus(unsigned long) override {}
    void SetContentLength(unsigned long long) override {}
    void SetHeadersProcessed() override {}
    void ReceiveStart() override {}
    void Receive(ConstData) override {}
    void ReceiveEnd() override {}
    void ProgressSetMessage(const UStringRef<UTF8>&) override {}
    // Calls the stop callback, which throws when the work is to stop.
    bool GetStop() override;

    // The kept head has a field of that name (ignoring case) with a non-empty value.
    bool HasValue(const UStringRef<UTF8>& name) const;

    // A 200 text/plain answer carrying every pair as "{name}: {value}" both as a field and as a body line.
    static void HttpResponse(ClientWriter& writer,
                             const std::list<std::pair<CopiedUString<UTF8>, CopiedUString<UTF8>>>& pairs);

private:
    URL m_url;
    GenericFunctor& m_stop;
    CopiedUString<UTF8> m_header;
};
