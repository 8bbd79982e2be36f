#pragma once
// A server with a request policy and a hook that answers a request itself, as the relay's server has them:
// "/tls..." needs TLS, "/refused..." is refused, "/external" is answered "hook" by the hook.

#include <atomic>
#include <string>

#include "ServerFixture.h"
#include "http/server/HTTPText.h"
#include "http/server/plugin/HttpHandlerBase.h"

class PolicyServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;

protected:
    RequestAllowedErrorCode AllowRequest(const HTTPRequestPtr& request, HTTPPlugIn*) override
    {
        const std::string path = HTTPText::Std(request->url.UTextWithFragment());
        if (path.rfind("/tls", 0) == 0) return TLSRequired;
        if (path.rfind("/refused", 0) == 0) return Refused;
        return Allowed;
    }
    bool ProcessExternalRequest(const HTTPRequestPtr& request, const std::atomic<bool>&,
                                const HTTPServerConfiguration&) override
    {
        if (HTTPText::Std(request->url.UTextWithFragment()) != "/external") return false;
        Pool().SendResponse(request, PlainTextHTTPResponse(U8("hook")));
        return true;
    }
};
