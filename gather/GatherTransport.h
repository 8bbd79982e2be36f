#pragma once
// The fetches of a site gather: a GET to the parent through the relay's requester, the body written into a
// file, every failure turned into GatherCancelled (the relay is stopping) or GatherURLFailure (with the
// transfer library's error code). An answer with a status of 400 or more is a failure with code 22, as the
// transfer library reports it when asked to fail on such answers.

#include <cstdint>

#include "core/DebuggableException.h"
#include "formats/URL.h"
#include "http/client/HTTPRequestOptions.h"
#include "http/client/HTTPRequester.h"
#include "http/client/HeaderHandler.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"
#include "text/ExceptionPL.h"

class GatherURLFailure : public NonDumpableExceptionPL {
public:
    // 2: not a transfer-library error.
    explicit GatherURLFailure(const UStringRef<UTF8>& message, int32_t code = 2)
        : NonDumpableExceptionPL(message), curlCode(code)
    {
    }
    int32_t curlCode;
};

class GatherCancelled : public DebuggableException {};

// "GetURL failure on {url}: {msg}".
AutoUString<UTF8> GatherURLFailureText(const URL& url, const UStringRef<UTF8>& diagnostic);

void GetURL(const URL& url, const FileLocation& target, HeaderHandler& handler, const UnixPlatform::Event& stop,
            const HTTPRequester& requester, const HTTPRequestOptions& options);
// With a plain handler ("Tavrix KIVGather"); a non-empty base replaces everything of the URL up to and
// including its last "/".
void GetURL(const URL& url, const FileLocation& target, const UStringRef<UTF8>& base, const UnixPlatform::Event& stop,
            const HTTPRequester& requester, const HTTPRequestOptions& options);
// The URL with the query parameter "Time" (seconds since 1970) added.
void GetURLDirectory(const URL& url, const FileLocation& target, HeaderHandler& handler,
                     const UnixPlatform::Event& stop, const HTTPRequester& requester, const HTTPRequestOptions& options);
