#include "notify/UDPSender.h"

#include <string>

#include "core/IPAddressText.h"
#include "crypto/SecureRandom.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "notify/ClientDatagram.h"
#include "notify/NotifyText.h"
#include "platform/SocketIPAddressNode.h"

namespace {

// The close behaviour the sender's socket is built with; every behaviour closes the same way.
constexpr auto cSenderCloseBehavior = static_cast<SocketUnified::SocketCloseBehavior>(2);

bool IsIPv4Broadcast(const IPAddressUnified& address)
{
    if (address.isIPV6())
        return false;
    const unsigned char* b = address.Bytes() + 12;
    return b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF;
}

}  // namespace

UDPSender::UDPSender(uint32_t port, uint8_t repeatCount)
    : m_port(port),
      m_repeatCount(repeatCount),
      m_socket(SocketBuilder()
                   .IPv4()
                   .Timeout(TimeInterval(0))
                   .Datagram()
                   .UseCombinedStack(true)
                   .CloseBehavior(cSenderCloseBehavior)
                   .Finish())
{
}

UDPSender::~UDPSender()
{
    if (m_socket)
        m_socket->ShutdownSocket(cSenderCloseBehavior, true);
}

void UDPSender::SendMessage(const ClientNotification& notification, const IPAddressUnified& address,
                            uint64_t computerID, PersistentRelayConnections& connections)
{
    if (m_repeatCount == 0)
        return;
    const uint32_t sequence = SecureRandom32();
    for (uint8_t i = 0; i < m_repeatCount; ++i)
        SendMessageUsingSEQ(notification, address, sequence, computerID, connections);
}

void UDPSender::SendMessageUsingSEQ(const ClientNotification& notification, const IPAddressUnified& address,
                                    uint32_t sequence, uint64_t computerID, PersistentRelayConnections& connections)
{
    ClientDatagramArea area;
    const size_t length = MakeClientDatagram(notification, sequence, address, area);
    if (length == 0)
        return;
    if (connections.IsEnabled())
        connections.SendMessage(std::string(reinterpret_cast<const char*>(area.data()), length), address, sequence,
                                computerID);
    if (IsIPv4Broadcast(address))
        return;

    const SocketIPAddressNode node(address, static_cast<unsigned short>(m_port & 0xFFFF), false);
    m_socket->ReopenSocketWithNewFamily(node.Family());
    if (!m_socket->HasDescriptor())
        throw UDPSocketError();
    const int sent = m_socket->DoSendTo(reinterpret_cast<const char*>(area.data()), static_cast<int>(length), 0, node);
    if (sent == -1) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << "ERROR: unable to send packet (Error #" << m_socket->LastError()
                                                     << ").\n";
        throw UDPSocketError();
    }
    if (static_cast<size_t>(sent) != length) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << "Error: " << sent << " bytes of message sent, " << length
                                                     << " expected.\n";
        throw UDPSocketError();
    }
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "Sent UDP ping to " << BytesText(IPAddressToText(address))
                                              << " command id=" << notification.command << ", seq#=" << sequence;
}
