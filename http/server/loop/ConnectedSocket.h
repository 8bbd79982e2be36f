#pragma once

// ConnectedSocket: one accepted client connection of the HTTP server. It owns the descriptor, the peer's
// address (an IPv4-mapped IPv6 address already turned into IPv4) and its TLS side (ConnectionTLS), which keeps
// the TLS context that was current at the accept and answers every TLS question here. Plain or TLS is chosen
// at the first Read: without a context the connection is plain. With a context the TLS side decides at that
// Read, by the first byte in mixed mode; Read, Peek and Write then go through its session.

#include <openssl/types.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/Buffer.h"
#include "core/DebuggableException.h"
#include "core/IPAddressUnified.h"
#include "http/server/tls/HandshakeCertificateCheck.h"
#include "http/server/loop/Sockets.h"

class ConnectionTLS;
class HTTPServerConfiguration;
namespace UnixPlatform {
class EventPoll;
}

class ConnectedSocket {
public:
    ConnectedSocket();
    ConnectedSocket(AutoSOCKET socket, std::shared_ptr<SSL_CTX> context, const IPAddressUnified& peer,
                    const HTTPServerConfiguration& configuration);
    ConnectedSocket(ConnectedSocket&& other) noexcept;
    ConnectedSocket& operator=(ConnectedSocket&& other) noexcept;
    ConnectedSocket(const ConnectedSocket&) = delete;
    ConnectedSocket& operator=(const ConnectedSocket&) = delete;
    ~ConnectedSocket();

    // Reads into the free window; a closed peer raises SocketClosedError. A full window, or nothing there yet
    // (a readiness gone stale), gives 0.
    uint32_t Read(Buffer& buffer);
    // As Read on a connection already started, without waiting: 0 when nothing has arrived yet.
    uint32_t ReadAvailable(Buffer& buffer);
    // As Read, but leaves the bytes in the connection; 0 bytes are not a close.
    uint32_t Peek(Buffer& buffer);
    // Writes the unread bytes it can without blocking; the read position moves by the count.
    uint32_t Write(ConstBuffer& buffer);
    // As Write, but 0 when the socket takes nothing now instead of an error.
    uint32_t WriteAvailable(ConstBuffer& buffer);
    // As WriteAvailable of the pieces one after the other, in one call to the socket when it is plain (TLS
    // makes a record of each piece); each piece advances by what was taken of it. The count of all of them.
    uint32_t WriteAvailable(ConstBuffer* pieces, std::size_t count);
    // While held, what is written leaves only in full segments (TCP_CORK, plain and TLS alike): an answer
    // written in many small pieces then travels in few packets. Releasing sends what is held at once; a
    // socket that refuses the option is written as before.
    void HoldPartialSegments(bool hold);
    bool IsSSLPending() const;
    // The TLS session can go on only once the socket takes more bytes (a handshake flight the socket did
    // not take whole): whoever waits for the connection waits for room to write as well.
    bool SSLWantsWrite() const;
    // The next Read may run a TLS handshake step (a signature's worth of CPU): a context is held and plain
    // or TLS is not decided yet, or the session's handshake is not over. In mixed mode a first byte already
    // here that starts a plain request (peeked) means no handshake.
    bool IsHandshakePending() const;
    // A pending handshake step worth a handshake thread: all but TLS 1.3's last (ConnectionTLS::
    // AwaitsOnlyClientFinished), which costs less than the hand-over to a thread and back.
    bool HandshakeStepIsHeavy() const;
    // The TLS handshake is under way: the server has answered the ClientHello, and what is read next is the
    // peer's answer to it (ConnectionTLS::HasAnsweredClientHello).
    bool HandshakeBegun() const;
    // The peer has shut its side (or the connection failed): nothing more will come from it. Does not read.
    bool PeerHasClosed() const;
    // The descriptor when bytes go to it unencrypted (kernel file sending may be used), else -1: while a
    // TLS session exists, or while a context is held and plain or TLS is not decided yet.
    int32_t PlainDescriptor() const;
    // Whether a TLS session carries this connection.
    bool UsingSSL() const;
    // A TLS 1.3 connection that will only idle and be written to (a held one) gives its libssl session up
    // for the small user-space record layer (ConnectionTLS::CompactSession); every call here goes on as
    // before. False (nothing changed) when the session does not qualify or the connection is plain.
    bool CompactSession();
    bool IsSessionCompact() const;
    // The peer's certificate and the chain it sent, null without; both owned by the session, valid until
    // Reset. Null once the session is compacted: read them before.
    X509* GetClientCertificate() const;
    STACK_OF(X509)* GetClientCertificateChain() const;
    // The verdict the check made of the peer's certificate during the handshake (HandshakeCertificateCheck.h),
    // None without one; gone with the certificate once the session is compacted.
    HandshakeCertificateVerdict HandshakeVerdict(const HandshakeCertificateCheck* check) const;
    const IPAddressUnified& GetClientIPAddress() const { return m_peer; }
    // Shuts the connection down for sending and closes it; safe to call again.
    void Reset();

    int32_t Descriptor() const { return m_socket.Get(); }
    bool IsOpen() const { return m_socket.Get() != -1; }
    // The connection's share of its client address's connections: given back when the connection closes.
    void HoldAddressSlot(std::shared_ptr<void> slot) { m_addressSlot = std::move(slot); }
    std::shared_ptr<void> TakeAddressSlot() { return std::move(m_addressSlot); }
    // The address the slot is of (ClientAddressSlots), null without one.
    const void* AddressSlot() const { return m_addressSlot.get(); }
    // The server loop's registration of the descriptor in its event poll, owned here: the poll and the key its
    // events carry are given once (JoinPoll, at the first head), and every change goes through Watch, whoever
    // holds the connection (the reading side, the writing pool, the dispatch). It follows the connection from
    // reading to the writing pool and back, so a kept-alive request costs no change of registration.
    void JoinPoll(UnixPlatform::EventPoll& poll, uint64_t key);
    // Registers the descriptor for exactly these events (added, changed from what it had, or, for none, removed:
    // a socket left registered would still report a hang-up, pass after pass). Nothing for one that never
    // joined a poll; throws EventPollError when the kernel refuses (a closed connection asked for events).
    void Watch(uint32_t wanted);
    // The loop changed the registration to ask for nothing but one hang-up or error (EPOLLONESHOT, through the
    // descriptor alone) while another thread worked on the connection: recorded once the connection is the
    // loop's again, so that the next Watch changes it back. Nothing for one not registered.
    void Quieted();
    // From the loop while another thread holds the connection: changes the registration, through the descriptor,
    // to ask for nothing but one hang-up or error (EPOLLONESHOT); the holder's Reset and this exclude each other,
    // so the descriptor is the connection's while it is changed. False when the connection was closed already.
    // The registration recorded here is not touched (Quieted, once the connection is back).
    bool QuietWhileHeld() noexcept;
    uint64_t PollKey() const { return m_registration.key; }
    // The events asked for; 0: not registered.
    uint32_t WatchedEvents() const { return m_registration.events; }
    // The times the connection was registered anew (added to the poll), and the times its registration was
    // changed, over its life.
    uint64_t RegistrationsMade() const { return m_registration.made; }
    uint64_t RegistrationChanges() const { return m_registration.changed; }
    // The registration as it is now, apart from the connection: it takes the descriptor out of the poll once the
    // connection has passed to another owner (another thread's, perhaps closing it), without touching it.
    class DetachedRegistration {
    public:
        // Removes the descriptor it had when it was registered then.
        void Remove() const;

    private:
        friend class ConnectedSocket;
        UnixPlatform::EventPoll* m_poll = nullptr;
        int m_descriptor = -1;
        bool m_registered = false;
    };
    DetachedRegistration Detached() const;
    // Set by the relay's request policy: 0 not checked, 1 valid client certificate, 2 invalid.
    uint32_t CertificateMark() const { return m_certificateMark; }
    void SetCertificateMark(uint32_t mark) { m_certificateMark = mark; }

private:
    // Has the TLS side choose plain or TLS, once; true when this call chose.
    bool Initialize();

    AutoSOCKET m_socket;
    // Taken by Reset to let the descriptor go and by QuietWhileHeld; a moved connection starts a lock of its own.
    struct CloseLock {
        std::mutex mutex;
        CloseLock() = default;
        CloseLock(CloseLock&&) noexcept {}
        CloseLock& operator=(CloseLock&&) noexcept { return *this; }
    } m_closing;
    IPAddressUnified m_peer;
    // Held by pointer: the TLS headers stay out of every file that includes this one. Null only once moved from.
    std::unique_ptr<ConnectionTLS> m_tls;
    uint32_t m_certificateMark = 0;
    std::shared_ptr<void> m_addressSlot;
    struct Registration {
        UnixPlatform::EventPoll* poll = nullptr;
        uint64_t key = 0;
        uint32_t events = 0;
        uint64_t made = 0;
        uint64_t changed = 0;
    } m_registration;
};
