#include "notify/PersistentConnectionRequest.h"

#include <string>

#include "http/server/HTTPResponse.h"

bool AnswerPersistentConnectionRequest(PersistentConnectionRegistry& registry, const HTTPRequestPtr& request,
                                       PlugInAnswers& answers)
{
    if (!registry.IsPersistentConnection(request)) return false;
    // Written by the registry itself before the senders can see the connection; the writing pool never holds it.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nx-tavrix-persistent-hb-frequency: " +
                               std::to_string(registry.GetHeartbeatFrequency()) + "\r\n\r\n";
    bool added = false;
    try {
        added = registry.AddConnectedSockets(request, answer);
    } catch (...) {
        // A computer ID that is not a decimal numeral: refused like any other bad request.
        added = false;
    }
    // A connection whose 200 could not be written is closed already.
    if (!added && request->connection.IsOpen()) {
        request->closeAfterResponse = true;
        answers.Answer(request, HTTPResponse(500, U8("")));
    }
    return true;
}
