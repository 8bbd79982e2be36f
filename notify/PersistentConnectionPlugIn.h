#pragma once

// The plug-in of "OpenPersistentConnection": a computer below asks this relay (GET over TLS with a valid
// certificate, "computer-id" in the query) to hold a persistent connection of its own to its parent. The
// upstream requester opens it on its own task; the answer says only that the request was recorded.

#include <cstdint>
#include <functional>
#include <memory>

#include "formats/URL.h"
#include "http/server/plugin/HTTPPlugIn.h"

class RelayHTTPRequester;

class PersistentConnectionPlugIn : public HTTPPlugIn {
public:
    // Records the parent URL and the asking computer's ID for the requester's task.
    using Opener = std::function<void(const URL& parentURL, uint64_t computerID)>;
    // The parent URL as the local client knows it.
    using ParentURLReader = std::function<URL()>;

    explicit PersistentConnectionPlugIn(RelayHTTPRequester& requester);
    PersistentConnectionPlugIn(Opener opener, ParentURLReader parentURL);

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    bool AcceptOnlyHttpsConnections() const override { return true; }

private:
    Opener m_open;
    ParentURLReader m_parentURL;
};
