#pragma once

// The server core with the persistent-connection hand-over in its external-request hook, answering for the
// registry the test installs.

#include <atomic>

#include "http/server/loop/HTTPServer.h"
#include "notify/PersistentConnectionRegistry.h"
#include "notify/PersistentConnectionRequest.h"

namespace notifytest {

inline PersistentConnectionRegistry*& TestRegistry()
{
    static PersistentConnectionRegistry* registry = nullptr;
    return registry;
}

class PersistentServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;

protected:
    bool ProcessExternalRequest(const HTTPRequestPtr& request, const std::atomic<bool>&,
                                const HTTPServerConfiguration&) override
    {
        return TestRegistry() && AnswerPersistentConnectionRequest(*TestRegistry(), request, Answers());
    }
};

}  // namespace notifytest
