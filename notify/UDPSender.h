#pragma once

// UDPSender: one client command to one client, sent repeat-count times with one random sequence number by
// UDP to the client's address and port (never to 255.255.255.255), and handed to the client's held
// connection first when persistent connections are enabled. Made and dropped around each command, so each
// command has a socket of its own.

#include <cstdint>
#include <memory>

#include "core/IPAddressUnified.h"
#include "notify/ClientNotification.h"
#include "notify/PersistentRelayConnections.h"
#include "platform/SocketUnified.h"
#include "text/ExceptionPL.h"

class UDPSocketError : public ExceptionPL {
public:
    UDPSocketError() : ExceptionPL(U8("Error: socket operation failed.")) {}
};

class UDPSender {
public:
    // A socket that cannot be made fails the first send, not the constructor.
    UDPSender(uint32_t port, uint8_t repeatCount);
    ~UDPSender();
    UDPSender(const UDPSender&) = delete;
    UDPSender& operator=(const UDPSender&) = delete;

    // Throws UDPSocketError; the remaining repetitions are then not sent.
    void SendMessage(const ClientNotification& notification, const IPAddressUnified& address, uint64_t computerID,
                     PersistentRelayConnections& connections);
    void SendMessageUsingSEQ(const ClientNotification& notification, const IPAddressUnified& address,
                             uint32_t sequence, uint64_t computerID, PersistentRelayConnections& connections);

private:
    uint32_t m_port;
    uint8_t m_repeatCount;
    std::unique_ptr<SocketUnified> m_socket;
};
