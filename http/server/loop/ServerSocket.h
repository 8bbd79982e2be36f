#pragma once

// ServerSocket: one listening socket on an address and the configured port (non-blocking, SO_REUSEADDR,
// the backlog ListenBacklog), and TryBindWithRetry, which opens the sockets of every configured binding address and
// retries every 30 seconds while none can be opened, until the stop event is set.

#include <memory>
#include <vector>

#include "core/IPAddressUnified.h"
#include "http/server/loop/ConnectedSocket.h"
#include "http/server/loop/Sockets.h"
#include "platform/Event.h"

class HTTPServerConfiguration;
class HTTPServerLogger;

class ServerSocket {
public:
    ServerSocket(const IPAddressUnified& address, const HTTPServerConfiguration& configuration);
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Accepts one connection, non-blocking, with its peer address (IPv4-mapped turned into IPv4).
    ConnectedSocket Accept(std::shared_ptr<SSL_CTX> context) const;
    // The same, but false (and nothing thrown) when no connection is waiting: the server drains the
    // backlog until then, and an exception per pass would be its most common outcome.
    bool TryAccept(std::shared_ptr<SSL_CTX> context, ConnectedSocket& accepted) const;
    // The accept alone, the socket and its peer's address, false when nothing waits: a connection that is
    // only to be dropped costs no more. Connect makes the connection of one that is kept.
    bool TryAcceptPeer(AutoSOCKET& socket, IPAddressUnified& peer) const;
    ConnectedSocket Connect(AutoSOCKET socket, std::shared_ptr<SSL_CTX> context, const IPAddressUnified& peer) const;
    // Closes an accepted socket with a reset: no FIN exchange, nothing left waiting in the kernel for it.
    static void Drop(AutoSOCKET socket);
    int32_t Descriptor() const { return m_socket.Get(); }
    // The backlog asked of the kernel: every client the relay can take at once (its table, the refused waiting
    // for their 503 and the held), so that a burst it would take never waits out a SYN retransmission (1 s,
    // then 3 s) in the kernel; never below the system's own SOMAXCONN.
    static int ListenBacklog(const HTTPServerConfiguration& configuration);
    // What the kernel grants of it (net.core.somaxconn caps every backlog); 0 when it cannot be read.
    static int GrantedBacklog(int asked);

private:
    AutoSOCKET m_socket;
    const HTTPServerConfiguration& m_configuration;
};

using ServerSocketVector = std::vector<std::unique_ptr<ServerSocket>>;

// The addresses of BindAddressList, with the Critical lines for pieces that are skipped.
std::vector<IPAddressUnified> ParseBindAddresses(const HTTPServerConfiguration& configuration,
                                                 HTTPServerLogger& logger);

// True once at least one socket was appended; false when the stop event ended the retries.
bool TryBindWithRetry(const HTTPServerConfiguration& configuration, const UnixPlatform::Event& stopEvent,
                      ServerSocketVector* sockets);

// The wait between binding attempts; tests shorten it.
extern TimeInterval g_bindRetryInterval;
