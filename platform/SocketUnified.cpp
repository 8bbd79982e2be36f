#include "platform/SocketUnified.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "platform/SocketHelpers.h"

SocketUnified::SocketUnified(sa_family_t family, TimeInterval timeout, int type, uint32_t protocol,
                             bool useCombinedStack, bool createNow, SocketCloseBehavior closeBehavior,
                             const SocketIPAddressNode& address)
    : m_family(family),
      m_timeout(timeout),
      m_type(type),
      m_protocol(protocol),
      m_useCombinedStack(useCombinedStack),
      m_address(address),
      m_closeBehavior(closeBehavior) {
    if (createNow) CreateSocketInternal();
}

SocketUnified::~SocketUnified() { ShutdownSocket(m_closeBehavior, false); }

void SocketUnified::CreateSocketInternal() {
    if (m_descriptor >= 0) ShutdownSocketNoLock(m_closeBehavior);
    const bool combined = m_useCombinedStack && SocketHelpers::IsCombinedIPV6AndIPV4Stack();
    const sa_family_t family = combined ? static_cast<sa_family_t>(AF_INET6) : m_family;
    errno = 0;
    m_descriptor = SocketHelpers::createASocketForMe(family, m_timeout, m_type, m_protocol, m_useCombinedStack);
    if (m_descriptor < 0) {
        m_lastError = errno ? errno : EAFNOSUPPORT;
        return;
    }
    m_family = family;
    m_usingCombinedStack = combined;
    m_lastError = 0;
}

bool SocketUnified::ReopenSocketWithNewFamily(sa_family_t family) {
    AccessLocker locker(m_lock);
    if (m_shutDownForGood) return m_descriptor >= 0;
    if (m_descriptor >= 0 && (family == m_family || m_usingCombinedStack)) return true;
    if (m_descriptor >= 0) ShutdownSocketNoLock(m_closeBehavior);
    m_family = family;
    CreateSocketInternal();
    return m_descriptor >= 0;
}

socklen_t SocketUnified::TargetFor(const SocketIPAddressNode& node, UnifiedSockAddr& target) const {
    target = node.Address();
    if (m_family == AF_INET6 && node.Family() == AF_INET) {
        const sockaddr_in ipv4 = node.Address().ipv4;
        std::memset(&target, 0, sizeof target);
        target.ipv6.sin6_family = AF_INET6;
        target.ipv6.sin6_port = ipv4.sin_port;
        target.ipv6.sin6_addr.s6_addr[10] = 0xFF;
        target.ipv6.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(target.ipv6.sin6_addr.s6_addr + 12, &ipv4.sin_addr, 4);
        return sizeof(sockaddr_in6);
    }
    return node.AddressLength();
}

bool SocketUnified::ConnectSocket(const SocketIPAddressNode& node) {
    m_lastError = EBADF;
    if (m_descriptor < 0 && !ReopenSocketWithNewFamily(node.Family())) return false;
    SetSocketIPAddress(node);
    UnifiedSockAddr target;
    const socklen_t length = TargetFor(node, target);
    int result = connect(m_descriptor, &target.generic, length);
    if (result != 0 && errno == EINTR) {
        // The connection goes on in the background: wait for it within the time-out.
        pollfd entry{m_descriptor, POLLOUT, 0};
        const int64_t ms = m_timeout > TimeInterval(0) ? m_timeout.Microseconds() / 1000 : -1;
        int ready;
        do {
            ready = poll(&entry, 1, ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms));
        } while (ready < 0 && errno == EINTR);
        int error = ready == 0 ? ETIMEDOUT : errno;
        if (ready > 0) {
            socklen_t size = sizeof error;
            if (getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
        result = error == 0 ? 0 : -1;
        errno = error;
    }
    m_connected = result == 0;
    if (!m_connected) {
        m_lastError = errno;
        AccessLocker locker(m_lock);
        SocketHelpers::CloseAnySocket(m_descriptor);
        m_descriptor = -1;
        return false;
    }
    m_lastError = 0;
    return true;
}

int SocketUnified::DoSendTo(const char* data, int length, int flags, const SocketIPAddressNode& node) {
    m_lastError = EBADF;
    if (m_descriptor < 0) return -1;
    if (length < 0 || (length > 0 && !data)) {
        m_lastError = EINVAL;
        return -1;
    }
    UnifiedSockAddr target;
    const socklen_t targetLength = TargetFor(node, target);
    ssize_t sent;
    do {
        sent = sendto(m_descriptor, data, static_cast<size_t>(length), flags, &target.generic, targetLength);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        m_lastError = errno;
        return -1;
    }
    m_lastError = 0;
    return static_cast<int>(sent);
}

bool SocketUnified::SetBroadcast(bool on) {
    m_lastError = EBADF;
    if (m_descriptor < 0) return false;
    const int value = on ? 1 : 0;
    if (setsockopt(m_descriptor, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) {
        m_lastError = errno;
        return false;
    }
    m_broadcast = on;
    m_lastError = 0;
    return true;
}

void SocketUnified::ShutdownSocket(SocketCloseBehavior behavior, bool forGood) {
    AccessLocker locker(m_lock);
    ShutdownSocketNoLock(behavior);
    if (forGood) m_shutDownForGood = true;
}

void SocketUnified::ShutdownSocketNoLock(SocketCloseBehavior) {
    if (m_descriptor < 0) return;
    shutdown(m_descriptor, SHUT_RDWR);
    const int result = SocketHelpers::CloseAnySocket(m_descriptor);
    m_lastError = result != 0 ? errno : 0;
    m_descriptor = -1;
    m_connected = false;
}

SocketBuilder::SocketBuilder()
    : m_family(AF_INET),
      m_timeout(30000000),
      m_type(SOCK_STREAM),
      m_protocol(IPPROTO_TCP),
      m_address(IPAddressUnified(0, 0, 0, 0), 0, false) {}

SocketBuilder& SocketBuilder::IPv4() {
    m_family = AF_INET;
    return *this;
}
SocketBuilder& SocketBuilder::IPv6() {
    m_family = AF_INET6;
    return *this;
}
SocketBuilder& SocketBuilder::Timeout(TimeInterval timeout) {
    m_timeout = timeout;
    return *this;
}
SocketBuilder& SocketBuilder::Stream() {
    m_type = SOCK_STREAM;
    m_protocol = IPPROTO_TCP;
    return *this;
}
SocketBuilder& SocketBuilder::Datagram() {
    m_type = SOCK_DGRAM;
    m_protocol = 0;
    return *this;
}
SocketBuilder& SocketBuilder::UseCombinedStack(bool use) {
    m_useCombinedStack = use;
    return *this;
}
SocketBuilder& SocketBuilder::Create() {
    m_createNow = true;
    return *this;
}
SocketBuilder& SocketBuilder::CloseBehavior(SocketUnified::SocketCloseBehavior behavior) {
    m_closeBehavior = behavior;
    return *this;
}

std::unique_ptr<SocketUnified> SocketBuilder::Finish() const {
    return std::make_unique<SocketUnified>(m_family, m_timeout, m_type, m_protocol, m_useCombinedStack, m_createNow,
                                           m_closeBehavior, m_address);
}
