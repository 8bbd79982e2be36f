#pragma once

// SocketUnified: a socket with its time-out, dual-stack choice, target address, connect, datagram send and
// broadcast, built by SocketBuilder. Operations report by their result (false, -1) and keep errno in
// LastError(); nothing here throws.

#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "platform/AccessLock.h"
#include "platform/SocketIPAddressNode.h"
#include "text/time/TimeInterval.h"

class SocketUnified {
public:
    // Every behaviour closes the same way: both directions shut down, then the descriptor closed.
    enum SocketCloseBehavior : uint32_t {
        CloseGracefully = 0,
        CloseAtOnce = 1,
    };

    SocketUnified(sa_family_t family, TimeInterval timeout, int type, uint32_t protocol, bool useCombinedStack,
                  bool createNow, SocketCloseBehavior closeBehavior, const SocketIPAddressNode& address);
    ~SocketUnified();
    SocketUnified(const SocketUnified&) = delete;
    SocketUnified& operator=(const SocketUnified&) = delete;

    // Closes any descriptor and makes a new one (AF_INET6 when the combined stack is asked for and there).
    void CreateSocketInternal();
    // Keeps a descriptor of the same family or of the combined stack; otherwise makes one of the family.
    // Returns whether a descriptor exists; a socket shut down for good is never reopened.
    bool ReopenSocketWithNewFamily(sa_family_t family);
    // Opens a descriptor first when there is none. A failed connect closes the descriptor.
    bool ConnectSocket(const SocketIPAddressNode& node);
    // -1 without a descriptor, else the result of sendto.
    int DoSendTo(const char* data, int length, int flags, const SocketIPAddressNode& node);
    bool SetBroadcast(bool on);
    void ShutdownSocket(SocketCloseBehavior behavior, bool forGood);
    void SetSocketIPAddress(const SocketIPAddressNode& node) { m_address = node; }

    int Descriptor() const { return m_descriptor; }
    bool HasDescriptor() const { return m_descriptor >= 0; }
    bool IsConnected() const { return m_connected; }
    bool IsBroadcast() const { return m_broadcast; }
    bool IsShutDownForGood() const { return m_shutDownForGood; }
    int LastError() const { return m_lastError; }
    sa_family_t Family() const { return m_family; }
    bool UsingCombinedStack() const { return m_usingCombinedStack; }
    TimeInterval Timeout() const { return m_timeout; }
    int Type() const { return m_type; }
    const SocketIPAddressNode& Address() const { return m_address; }

private:
    void ShutdownSocketNoLock(SocketCloseBehavior behavior);
    // The node's address as this socket's family takes it: an IPv4 target of a dual-stack IPv6 socket is
    // given in its IPv4-mapped form.
    socklen_t TargetFor(const SocketIPAddressNode& node, UnifiedSockAddr& target) const;

    sa_family_t m_family;
    TimeInterval m_timeout;
    int m_type;
    uint32_t m_protocol;
    bool m_useCombinedStack;
    bool m_usingCombinedStack = false;
    SocketIPAddressNode m_address;
    int m_lastError = EBADF;
    SocketCloseBehavior m_closeBehavior;
    int m_descriptor = -1;
    bool m_connected = false;
    bool m_broadcast = false;
    bool m_shutDownForGood = false;
    AccessLock m_lock;
};

class SocketBuilder {
public:
    // IPv4, 30 s, stream over TCP, combined stack asked for, no descriptor yet, close behaviour 0,
    // address 0.0.0.0 port 0.
    SocketBuilder();

    SocketBuilder& IPv4();
    SocketBuilder& IPv6();
    SocketBuilder& Timeout(TimeInterval timeout);
    SocketBuilder& Stream();
    SocketBuilder& Datagram();
    SocketBuilder& UseCombinedStack(bool use);
    SocketBuilder& Create();
    SocketBuilder& CloseBehavior(SocketUnified::SocketCloseBehavior behavior);
    std::unique_ptr<SocketUnified> Finish() const;

private:
    sa_family_t m_family;
    TimeInterval m_timeout;
    int m_type;
    uint32_t m_protocol;
    bool m_useCombinedStack = true;
    bool m_createNow = false;
    SocketUnified::SocketCloseBehavior m_closeBehavior = SocketUnified::CloseGracefully;
    SocketIPAddressNode m_address;
};
