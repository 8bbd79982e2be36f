#include "notify/PersistentConnectionRequest.h"

#include <string>

#include "http/server/HTTPResponse.h"
#include "notify/NotifyText.h"

bool AnswerPersistentConnectionRequest(PersistentConnectionRegistry& registry, const HTTPRequestPtr& request,
                                       WritingHTTPConnectionPool& pool)
{
    if (!registry.IsPersistentConnection(request)) return false;
    bool added = false;
    try {
        added = registry.AddConnectedSockets(request);
    } catch (...) {
        // A computer ID that is not a decimal numeral: refused like any other bad request.
        added = false;
    }
    if (!added) {
        request->closeAfterResponse = true;
        pool.SendResponse(request, HTTPResponse(500, U8("")));
        return true;
    }
    HTTPResponse response(200, U8(""));
    const std::string frequency = std::to_string(registry.GetHeartbeatFrequency());
    response.Header(U8("x-tavrix-persistent-hb-frequency"), TextRef(frequency));
    pool.SendResponse(request, response);
    return true;
}
