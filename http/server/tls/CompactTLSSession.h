#pragma once

// A finished TLS 1.3 session carried on in user space after its SSL was freed: the record layer alone
// (RFC 8446, 5), with the keys, ivs and secrets of both directions and 64-bit record sequences. It stands
// where the kernel's TLS would (handing the keys over and freeing the session) on a machine without it: a
// held connection keeps some hundred bytes instead of libssl's 20 KiB.
//
// Writes are sealed into records of at most 16384 plaintext bytes; a record the socket takes only in part
// is finished before anything else is sent, and its bytes count as written only then (the rule of
// SSL_write: the caller offers the same bytes again). Reads open one record at a time, reading from the
// socket only what the record needs; a partial record waits in a buffer that exists only while it waits,
// and decrypted bytes the caller's window could not take wait likewise (IsPending). The peer's
// close_notify is SocketClosedError; a KeyUpdate changes the read keys and, when asked, is answered with
// our own before the write keys change; every other alert, handshake message, a bad tag, an oversized
// record or a sequence at its end is TLSRecordError, and the session stays broken. A stream that ends
// without close_notify is ECONNRESET, as for libssl sessions.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Buffer.h"
#include "core/DebuggableException.h"
#include "http/server/tls/TLS13KeySchedule.h"

struct TLSTrafficCapture;

class TLSRecordError : public DebuggableException {};

class CompactTLSSession {
public:
    // The session of a complete capture under the suite; null when libcrypto cannot derive its keys.
    static std::unique_ptr<CompactTLSSession> Make(const TLS13Suite& suite, const TLSTrafficCapture& capture);
    ~CompactTLSSession();
    CompactTLSSession(const CompactTLSSession&) = delete;
    CompactTLSSession& operator=(const CompactTLSSession&) = delete;

    // As SSLRead, SSLPeek and SSLWrite on the non-blocking descriptor: 0 when nothing can move now.
    uint32_t Read(int32_t descriptor, Buffer& buffer) { return Deliver(descriptor, buffer, true); }
    uint32_t Peek(int32_t descriptor, Buffer& buffer) { return Deliver(descriptor, buffer, false); }
    uint32_t Write(int32_t descriptor, ConstBuffer& buffer);
    bool IsPending() const { return m_plainStart < m_plain.size(); }
    // Sends close_notify after what is unsent, as far as the socket takes it now; never throws.
    void Shutdown(int32_t descriptor);

private:
    struct Direction {
        unsigned char secret[cTLS13MaxHash];
        unsigned char key[cTLS13MaxKey];
        unsigned char iv[cTLS13IVLength];
        uint64_t sequence;
    };

    explicit CompactTLSSession(const TLS13Suite& suite) : m_suite(suite) {}
    static bool Derive(const TLS13Suite& suite, Direction& direction);
    bool Update(Direction& direction);

    // Reads and opens records until decrypted bytes wait or the socket has nothing more now.
    void Fill(int32_t descriptor);
    // One whole record (header included) in m_received: opened and acted on.
    void Open(int32_t descriptor);
    void Handshake(int32_t descriptor, const unsigned char* bytes, size_t length);
    // Seals the inner plaintext (content, then its type) as one record appended to m_unsent.
    void Seal(const unsigned char* content, size_t length, unsigned char type);
    // Sends what is unsent; true when nothing is left.
    bool Flush(int32_t descriptor);
    uint32_t Deliver(int32_t descriptor, Buffer& buffer, bool consume);
    [[noreturn]] void Fail();

    const TLS13Suite& m_suite;
    Direction m_read{};
    Direction m_write{};
    bool m_broken = false;
    bool m_closed = false;
    std::vector<unsigned char> m_received;
    std::vector<unsigned char> m_plain;
    size_t m_plainStart = 0;
    std::vector<unsigned char> m_unsent;
    size_t m_unsentStart = 0;
    // Bytes of the caller's that the unsent records carry: counted as written once they are all sent.
    uint32_t m_unsentPlain = 0;
};
