#pragma once

// ConnectedSocket: one accepted client connection of the HTTP server. It owns the descriptor, keeps the
// TLS context that was current at the accept and the peer's address (an IPv4-mapped IPv6 address already
// turned into IPv4). Plain or TLS is chosen at the first Read: without a context the connection is plain.
// The TLS side (sessions on the shared port, chosen by the first byte in mixed mode) plugs in at
// Initialize, Read, Peek, Write and Reset; until it exists a context makes the first Read fail with
// TLSSideUnavailable, and the server builds no context.

#include <openssl/types.h>

#include <cstdint>
#include <memory>

#include "core/Buffer.h"
#include "core/DebuggableException.h"
#include "core/IPAddressUnified.h"
#include "http/server/Sockets.h"

class HTTPServerConfiguration;

class TLSSideUnavailable : public DebuggableException {};

class ConnectedSocket {
public:
    ConnectedSocket() = default;
    ConnectedSocket(AutoSOCKET socket, std::shared_ptr<SSL_CTX> context, const IPAddressUnified& peer,
                    const HTTPServerConfiguration& configuration);
    ConnectedSocket(ConnectedSocket&& other) noexcept = default;
    ConnectedSocket& operator=(ConnectedSocket&& other) noexcept;
    ConnectedSocket(const ConnectedSocket&) = delete;
    ConnectedSocket& operator=(const ConnectedSocket&) = delete;
    ~ConnectedSocket();

    // Reads into the free window; a closed peer raises SocketClosedError. A full window gives 0 at once.
    uint32_t Read(Buffer& buffer);
    // As Read, but leaves the bytes in the connection; 0 bytes are not a close.
    uint32_t Peek(Buffer& buffer);
    // Writes the unread bytes it can without blocking; the read position moves by the count.
    uint32_t Write(ConstBuffer& buffer);
    bool IsSSLPending() const { return false; }
    // The descriptor when bytes go to it unencrypted (kernel file sending may be used), else -1.
    int32_t PlainDescriptor() const { return m_context ? -1 : m_socket.Get(); }
    const IPAddressUnified& GetClientIPAddress() const { return m_peer; }
    // Shuts the connection down for sending and closes it; safe to call again.
    void Reset();

    int32_t Descriptor() const { return m_socket.Get(); }
    bool IsOpen() const { return m_socket.Get() != -1; }
    // Set by the relay's request policy: 0 not checked, 1 valid client certificate, 2 invalid.
    uint32_t CertificateMark() const { return m_certificateMark; }
    void SetCertificateMark(uint32_t mark) { m_certificateMark = mark; }

private:
    void Initialize();

    AutoSOCKET m_socket;
    std::shared_ptr<SSL_CTX> m_context;
    IPAddressUnified m_peer;
    bool m_initialized = false;
    bool m_mixedMode = false;
    uint32_t m_certificateMark = 0;
};
