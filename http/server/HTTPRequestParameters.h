#pragma once

// HTTPRequestParameters: one parsed request, shared by reference count between the server loop, a plug-in's
// request thread and the writing pool. It carries the connection: its last hold (RequestHold) decides, by the
// state of the connection, whether it is read again (open) or not (closed), and hands it back to the loop.

#include <atomic>
#include <memory>

#include "core/Buffer.h"
#include "core/IPAddressUnified.h"
#include "core/WinVersion.h"
#include "formats/URL.h"
#include "http/server/loop/ConnectedSocket.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPMethod.h"
#include "http/server/loop/RequestHandBack.h"
#include "http/server/loop/ServerWakeUp.h"

class CollectedBody;

class HTTPRequestParameters {
public:
    static constexpr unsigned cReceiveBufferSize = 1024;

    explicit HTTPRequestParameters(ConnectedSocket connection);
    HTTPRequestParameters(const HTTPRequestParameters&) = delete;
    HTTPRequestParameters& operator=(const HTTPRequestParameters&) = delete;

    // The requester's product version from "User-Agent", computed once: 0.0.0.0 when none is stated.
    const WinVersion& RequestTavrixVersion() const;
    // For a connection held long after its one request (a persistent connection): frees the head, the URL
    // and the receive buffer, which nothing reads again; the connection and the client address stay.
    void ReleaseHeadState();
    // Makes the request fresh for the next head on its connection, keeping its buffers: starts the receive
    // buffer with the n bytes at starting (n at most cReceiveBufferSize; they may lie in that buffer) and
    // resets every member that belongs to one request. Only for a request no one else holds.
    void ForNextRequest(const unsigned char* starting, unsigned n);

    // A member added here that belongs to one request is reset by ForNextRequest.
    ConnectedSocket connection;
    HTTPMethod method;
    URL url;
    HTTPHeaders headers;
    // cReceiveBufferSize bytes; null once released.
    std::unique_ptr<unsigned char[]> receiveBuffer;
    // The bytes after the head (the body's start or the next request); empty until the head is complete.
    ConstBufferMaster remainingData;
    IPAddressUnified clientAddress;
    IPAddressUnified forwardedOrClientAddress;
    mutable WinVersion requesterVersion;
    // Set when bytes the server did not read (an unread body, a refused head) follow on the connection: it is
    // closed after the response rather than read as the next request.
    bool closeAfterResponse = false;
    // The body as the server loop read it before the dispatch (BodyCollector), when it did; the plug-in's
    // channel then reads it from here, not from the connection.
    std::shared_ptr<CollectedBody> collectedBody;
    // The loop that took the request up (set when it becomes active); shared, as a holder may outlive it.
    std::shared_ptr<RequestHandBack> handBack;
    // The RequestHolds on the connection.
    std::atomic<int> holds{0};
};

using HTTPRequestPtr = std::shared_ptr<HTTPRequestParameters>;
