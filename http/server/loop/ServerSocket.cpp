/*
 * Opens the server's listening sockets and takes connections from them. TryBindWithRetry parses
 * the address list anew in each round, constructs one ServerSocket per address and goes on as soon
 * as one of them stands; a constructor that throws costs only its own address. Accept and
 * TryAccept both end in Connect, while TryAcceptPeer leaves its caller to choose between Connect
 * and Drop. A ServerSocket keeps a reference to the configuration and hands it to its connections,
 * so the configuration must outlive it.
 */
#include "http/server/loop/ServerSocket.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>

#include "core/IPAddressText.h"
#include "core/UnifiedSockAddr.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/Admission.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/SocketHelpers.h"
#include "platform/SocketIPAddressNode.h"
#include "text/StringAlgorithms.h"

// Counted in microseconds: 30 * 1000000 is 30 seconds.
TimeInterval g_bindRetryInterval = TimeInterval(30LL * 1000000);

// Each wrapper throws on failure, and m_socket is set only after listen has succeeded, so a
// constructed object is a listening one. Both socket options must come before bind: the kernel
// refuses a change of IPV6_V6ONLY on a bound socket, and bind is what consults SO_REUSEADDR.
ServerSocket::ServerSocket(const IPAddressUnified& address, const HTTPServerConfiguration& configuration)
    : m_configuration(configuration)
{
    const bool combined = SocketHelpers::IsCombinedIPV6AndIPV4Stack();
    const SocketIPAddressNode node(address, static_cast<unsigned short>(configuration.PortNumber & 0xFFFF),
                                   combined);
    AutoSOCKET s = Sockets::socket(node.Family(), SOCK_STREAM, IPPROTO_TCP);
    if (node.Family() == AF_INET6 && combined) {
        // One particular IPv6 address takes IPv6 clients alone (1). The any address and a mapped
        // node need 0: with V6ONLY set, the first would miss IPv4 clients and the second could not
        // be bound.
        const bool specific = !node.IsMapped() && !address.isAnyAddress() && address.isIPV6();
        Sockets::setsockopt(s.Get(), IPPROTO_IPV6, IPV6_V6ONLY, specific ? 1 : 0);
    }
    Sockets::setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, 1);
    // TryAcceptPeer depends on this: on a blocking listener an empty backlog would hold the caller
    // inside accept instead of giving EAGAIN. The SOCK_NONBLOCK passed to accept concerns only the
    // new socket.
    Sockets::SetNonBlocking(s.Get());
    Sockets::bind(s.Get(), &node.Address().generic, node.AddressLength());
    Sockets::listen(s.Get(), ListenBacklog(configuration));
    m_socket = std::move(s);
}

int ServerSocket::ListenBacklog(const HTTPServerConfiguration& configuration)
{
    // Added up in 64 bits, so that a large MaxConnections cannot wrap the sum before it is
    // limited.
    const uint64_t takes = uint64_t(configuration.MaxConnections) + Admission::cMaxRefusedReading +
                           Admission::cMaxHeldRefusals;
    // The result lies between SOMAXCONN and the largest int: a sum of 10 gives SOMAXCONN, a sum of
    // 5000000000 gives 2147483647.
    return static_cast<int>(std::min<uint64_t>(std::max<uint64_t>(takes, SOMAXCONN), 0x7FFFFFFF));
}

int ServerSocket::GrantedBacklog(int asked)
{
    std::ifstream limit("/proc/sys/net/core/somaxconn");
    long granted = 0;
    // A missing file, unreadable text or a value not above zero all end as 0, which
    // TryBindWithRetry takes as unknown and does not log. Otherwise the smaller number counts:
    // 5000 asked under a limit of 4096 gives 4096, under 8192 it gives 5000.
    if (!(limit >> granted) || granted <= 0) return 0;
    return granted < asked ? static_cast<int>(granted) : asked;
}

// Throws when nothing is waiting, since EAGAIN is an error like others here; a loop that empties
// the backlog uses TryAccept.
ConnectedSocket ServerSocket::Accept(std::shared_ptr<SSL_CTX> context) const
{
    UnifiedSockAddr from;
    socklen_t length = sizeof from;
    // Non-blocking from the accept itself, without a call for each.
    AutoSOCKET s = Sockets::accept(m_socket.Get(), &from.generic, &length, SOCK_NONBLOCK);
    // An IPv4 client reaches an IPv6 socket under a mapped address. Unmapped, it has the same
    // address whichever listener took it.
    IPAddressUnified peer(from);
    peer.unmapToIPV4();
    return Connect(std::move(s), std::move(context), peer);
}

// On false, accepted keeps what it held. Errors other than an empty backlog still throw, such as
// SocketFileLimit when the process has no descriptor left.
bool ServerSocket::TryAccept(std::shared_ptr<SSL_CTX> context, ConnectedSocket& accepted) const
{
    AutoSOCKET s;
    IPAddressUnified address;
    if (!TryAcceptPeer(s, address)) return false;
    accepted = Connect(std::move(s), std::move(context), address);
    return true;
}

bool ServerSocket::TryAcceptPeer(AutoSOCKET& socket, IPAddressUnified& peer) const
{
    UnifiedSockAddr from;
    socklen_t length = sizeof from;
    if (!Sockets::accept(m_socket.Get(), &from.generic, &length, SOCK_NONBLOCK, socket)) return false;
    peer = IPAddressUnified(from);
    peer.unmapToIPV4();
    return true;
}

ConnectedSocket ServerSocket::Connect(AutoSOCKET socket, std::shared_ptr<SSL_CTX> context,
                                      const IPAddressUnified& peer) const
{
    // Answers are written in pieces and the last piece of one is small: without TCP_NODELAY it waits for the
    // client's delayed acknowledgement before a kept-alive client sees the whole answer.
    Sockets::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, 1);
    return ConnectedSocket(std::move(socket), std::move(context), peer, m_configuration);
}

void ServerSocket::Drop(AutoSOCKET socket)
{
    // Lingering on with a time of zero makes close discard unsent data and send a reset. The close
    // itself comes when the by-value parameter ends. The plain system call is used with its result
    // ignored, so a failure here does not throw.
    const linger reset{1, 0};
    (void)::setsockopt(socket.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

namespace {

bool IsLinkLocalWithoutZone(const IPAddressUnified& a)
{
    // The prefix fe80::/10: the first byte is 0xFE and the top two bits of the second are 10. A
    // second byte of 0xBF matches (0xBF & 0xC0 is 0x80), 0xC0 does not. Such an address may exist
    // on several interfaces, so only a zone tells which one to bind.
    return a.isIPV6() && a.Bytes()[0] == 0xFE && (a.Bytes()[1] & 0xC0) == 0x80 && a.Zone().IsEmpty();
}

}  // namespace

std::vector<IPAddressUnified> ParseBindAddresses(const HTTPServerConfiguration& configuration,
                                                 HTTPServerLogger& logger)
{
    std::vector<IPAddressUnified> result;
    const UStringRef<UTF8> list = configuration.BindAddressList.Ref();
    if (list.IsEmpty()) {
        if (SocketHelpers::IsCombinedIPV6AndIPV4Stack())
            result.push_back(IPAddressUnified(true, true));
        else
            result.push_back(IPAddressUnified(false, true));
        return result;
    }
    const std::string text = HTTPText::Std(list);
    std::size_t start = 0;
    // Splits at semicolons. After a trailing one, start equals the text's length, which substr
    // accepts: the empty piece then goes through the same checks as the others.
    for (;;) {
        const std::size_t semi = text.find(';', start);
        const std::string raw = text.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        const std::string piece = HTTPText::Std(TrimAsciiWhitespace(HTTPText::Ref(raw)));
        const IPAddressUnified address = TryUTextToIPAddress(HTTPText::Ref(piece));
        if (!address.isSet()) {
            logger.Critical(HTTPText::Ref("Illegal binding-address specification: " + piece));
        } else if (IsLinkLocalWithoutZone(address)) {
            logger.Critical(HTTPText::Ref("Illegal binding-address specification: " + piece +
                                          " is a link-local IPV6 address and thus requires a zone index."));
        } else {
            // A second socket on the same address and port would fail to listen, so the first
            // mention wins and the order of the list is kept.
            bool duplicate = false;
            for (const auto& taken : result) duplicate = duplicate || taken == address;
            if (duplicate)
                logger.Critical(HTTPText::Ref("Ignoring duplicate address: " + piece));
            else
                result.push_back(address);
        }
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    // May be empty when every piece was rejected: there is no fallback to the any address, and
    // TryBindWithRetry then waits for its next round.
    return result;
}

// The vector must come in empty, as one element in it counts as success. The first round runs even
// if the stop event is already set; the event is looked at only in the wait between rounds.
bool TryBindWithRetry(const HTTPServerConfiguration& configuration, const UnixPlatform::Event& stopEvent,
                      ServerSocketVector* sockets)
{
    HTTPServerLogger& logger = *HTTPServerLogger::s_logger;
    for (unsigned attempt = 1;; ++attempt) {
        std::string bound;
        for (const IPAddressUnified& address : ParseBindAddresses(configuration, logger)) {
            const std::string ip = HTTPText::AddressText(address);
            logger.Debug(HTTPText::Ref("Opening socket with IP address: " + ip));
            // Caught per address, so that one that cannot be opened does not keep the rest from
            // listening.
            try {
                sockets->push_back(std::make_unique<ServerSocket>(address, configuration));
                bound += (bound.empty() ? "" : ", ") + ip;
            } catch (...) {
                logger.Critical(HTTPText::Ref("Can't listen on address [" + ip +
                                              "]: " + HTTPText::Std(MakeDiagnosticMessage().Ref())));
            }
        }
        // After a failed round the last line logged says the server could not start: say that it did.
        if (!sockets->empty()) {
            // The kernel keeps every listener's backlog to net.core.somaxconn: said once, where a burst of clients
            // would otherwise wait out SYN retransmissions for no reason the relay shows.
            const int asked = ServerSocket::ListenBacklog(configuration);
            const int granted = ServerSocket::GrantedBacklog(asked);
            if (granted != 0 && granted < asked)
                logger.Debug(HTTPText::Ref("Listen backlog " + std::to_string(asked) + " cut to " +
                                           std::to_string(granted) + " by net.core.somaxconn"));
            // Silent on a first success. If rounds 1 and 2 fail and round 3 opens a socket, the
            // line says 3 attempts and names only the addresses that were opened.
            if (attempt > 1)
                logger.Critical(HTTPText::Ref("HTTP server listening on port " +
                                              std::to_string(configuration.PortNumber) + " (" + bound + ") after " +
                                              std::to_string(attempt) + " attempts"));
            return true;
        }
        logger.Critical(HTTPText::Ref("Unable to start http server: socket may already be in use on port " +
                                      std::to_string(configuration.PortNumber) + ",  next retry in " +
                                      std::to_string(30) + " seconds"));
        // Serves as the pause and the stop check in one: the event ends the wait early and the
        // function gives up, a time-out leads to the next round.
        if (UnixPlatform::WaitForSingleEvent(stopEvent, g_bindRetryInterval)) return false;
    }
}
