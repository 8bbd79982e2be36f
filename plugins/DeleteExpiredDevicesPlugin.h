#pragma once

// "DeleteExpiredDevices": a computer below the relay asks the root to delete expired devices. The relay does not
// read the body: it takes POSTs over TLS only (a plain request is redirected to https), wants a valid client
// certificate, and posts the body to the parent's "/DeleteExpiredDevices", always over https, with the child's
// header fields less those that describe the child's own connection or credentials, and with the sender added to
// "X-Forwarded-For". The parent's status and body come back as a client response.

#include <cstdint>
#include <memory>

#include "core/IPAddressUnified.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/HTTPResponse.h"
#include "registration/PlugInRequestForwarder.h"

class RelayHTTPRequester;

class DeleteExpiredDevicesPlugin : public HTTPPlugIn {
public:
    explicit DeleteExpiredDevicesPlugin(RelayHTTPRequester& requester);
    ~DeleteExpiredDevicesPlugin() override;

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    virtual HTTPResponse HandleRequest(HTTPPlugInInterface& channel) = 0;

protected:
    RelayHTTPRequester& m_requester;
};

class RelayDeleteExpiredDevicesPlugin : public DeleteExpiredDevicesPlugin, public PlugInRequestForwarder {
public:
    // The largest body passed on; a larger one is answered 413 unread.
    static constexpr uint64_t cMaximumBodySize = 16u * 1048576u;

    explicit RelayDeleteExpiredDevicesPlugin(RelayHTTPRequester& requester);
    ~RelayDeleteExpiredDevicesPlugin() override;

    bool AcceptOnlyHttpsConnections() const override { return true; }
    HTTPResponse HandleRequest(HTTPPlugInInterface& channel) override;
    URL ConstructUrlRequest() const;
};

// The child's header fields as they go to the parent: without the hop-by-hop fields (and those that
// "Connection" names), "Host", "Content-Length", "Authorization" and "Cookie"; "X-Forwarded-For" gets the
// sender appended (", " after a non-empty value), or is the sender alone.
HTTPHeaders DeviceDeletionHeaders(const HTTPHeaders& child, const IPAddressUnified& sender);
