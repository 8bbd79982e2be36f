#pragma once

// The plug-in of "notify": the parent's POST of a relay notification (JSON, deflated or not) is read and
// merged into the incoming queue. Only the parent may push commands down the tree: a request from another
// peer is refused with 403 and a "critical" line. The default peer test admits loopback and the addresses
// of the parent relay host; the relay may install its own (the parent certificate, say). A body that is no
// relay notification is answered 400 (413 past the bound) and logged, as on every JSON road (ReadJSONBody).

#include <functional>
#include <memory>

#include "core/IPAddressUnified.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "notify/IncomingNotificationQueue.h"

class IncomingNotificationPlugIn : public HTTPPlugIn {
public:
    using PeerTest = std::function<bool(HTTPPlugInInterface& channel)>;

    explicit IncomingNotificationPlugIn(IncomingNotificationQueue& queue, PeerTest peerTest = PeerTest());
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    bool RequireDescendant() const override { return false; }

    // Loopback, or an address of the host of the configured parent relay URL.
    static bool IsParentOrLoopback(HTTPPlugInInterface& channel);

private:
    IncomingNotificationQueue& m_queue;
    PeerTest m_peerTest;
};
