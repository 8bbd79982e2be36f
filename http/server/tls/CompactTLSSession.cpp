/*
 * Carries the TLS 1.3 record layer over a non-blocking socket with keys taken from a capture.
 * Outgoing bytes go through Write and Seal into m_unsent, which Flush drains; incoming ones are
 * gathered by Fill in m_received, decrypted by Open and handed out of m_plain by Deliver. Each
 * direction has its own secret, key, iv and sequence, and the sequence must advance once per
 * record in step with the peer. Reading can also write, because a KeyUpdate may call for an
 * answer. A failure in the record layer marks the session broken for good.
 */
#include "http/server/tls/CompactTLSSession.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "crypto/CryptoFunctions.h"
#include "http/server/loop/Sockets.h"
#include "http/server/tls/TLSTrafficCapture.h"

namespace {

constexpr size_t cHeaderLength = 5;
constexpr size_t cMaxPlaintext = 16384;
// RFC 8446, 5.2: the inner type, padding and tag may add at most 256 bytes.
constexpr size_t cMaxCiphertext = cMaxPlaintext + 256;
constexpr unsigned char cApplicationData = 23;
constexpr unsigned char cAlert = 21;
constexpr unsigned char cHandshake = 22;
constexpr unsigned char cKeyUpdate = 24;

// Owns one cipher context for a single record. ctx is null when allocation fails, which Seal and
// Open test before using it.
struct CipherContext {
    CipherContext() : ctx(KIV_CRYPTO(EVP_CIPHER_CTX_new)()) {}
    ~CipherContext()
    {
        if (ctx) KIV_CRYPTO(EVP_CIPHER_CTX_free)(ctx);
    }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* ctx;
};

// XORs the sequence, big-endian, into the last eight bytes of the iv. For sequence 258 (0x0102)
// the last byte is XORed with 2 and the one before it with 1. A repeated sequence under one key
// would repeat the nonce, which breaks the cipher's protection.
void Nonce(const unsigned char* iv, uint64_t sequence, unsigned char* nonce)
{
    std::memcpy(nonce, iv, cTLS13IVLength);
    for (size_t i = 0; i < 8; ++i) nonce[cTLS13IVLength - 1 - i] ^= static_cast<unsigned char>(sequence >> (8 * i));
}

// Wipes before releasing, and swaps instead of clearing because clear() would keep the memory
// allocated on an idle connection.
void Cleanse(std::vector<unsigned char>& bytes)
{
    if (!bytes.empty()) KIV_CRYPTO(OPENSSL_cleanse)(bytes.data(), bytes.size());
    std::vector<unsigned char>().swap(bytes);
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

bool CompactTLSSession::Derive(const TLS13Suite& suite, Direction& direction)
{
    return TLS13ExpandLabel(suite, direction.secret, "key", direction.key, suite.keyLength) &&
           TLS13ExpandLabel(suite, direction.secret, "iv", direction.iv, cTLS13IVLength);
}

// Moves one direction to its next key generation. The new secret is built in a temporary because
// the old one is the input, and the sequence restarts at 0 with the new key.
bool CompactTLSSession::Update(Direction& direction)
{
    unsigned char next[cTLS13MaxHash];
    const bool done = TLS13ExpandLabel(m_suite, direction.secret, "traffic upd", next, m_suite.hashLength);
    if (done) std::memcpy(direction.secret, next, m_suite.hashLength);
    KIV_CRYPTO(OPENSSL_cleanse)(next, sizeof next);
    direction.sequence = 0;
    return done && Derive(m_suite, direction);
}

// Rebuilds both directions as the server sees them: the client's secret reads, the server's
// writes. Secrets must have the suite's hash length, since that many bytes are copied.
std::unique_ptr<CompactTLSSession> CompactTLSSession::Make(const TLS13Suite& suite, const TLSTrafficCapture& capture)
{
    if (!capture.Complete() || capture.client.secretLength != suite.hashLength ||
        capture.server.secretLength != suite.hashLength)
        return nullptr;
    std::unique_ptr<CompactTLSSession> session(new CompactTLSSession(suite));
    const std::pair<Direction*, const TLSTrafficCapture::Direction*> sides[] = {{&session->m_read, &capture.client},
                                                                                 {&session->m_write, &capture.server}};
    for (const auto& side : sides) {
        std::memcpy(side.first->secret, side.second->secret, suite.hashLength);
        if (!Derive(suite, *side.first)) return nullptr;
        for (uint32_t i = 0; i < side.second->generation; ++i)
            if (!session->Update(*side.first)) return nullptr;
        // Set after the updates, each of which resets it. With generation 2 and 7 records, two
        // updates run and the next record uses sequence 7.
        side.first->sequence = side.second->records;
    }
    return session;
}

// m_unsent is not wiped, as it holds sealed records and no plaintext.
CompactTLSSession::~CompactTLSSession()
{
    KIV_CRYPTO(OPENSSL_cleanse)(&m_read, sizeof m_read);
    KIV_CRYPTO(OPENSSL_cleanse)(&m_write, sizeof m_write);
    Cleanse(m_received);
    Cleanse(m_plain);
}

void CompactTLSSession::Fail()
{
    m_broken = true;
    throw TLSRecordError();
}

void CompactTLSSession::Seal(const unsigned char* content, size_t length, unsigned char type)
{
    // Stops before the counter could wrap to 0 and reuse nonces.
    if (m_write.sequence == UINT64_MAX) Fail();
    // Content, one type byte and the tag. Five bytes of content with a 16-byte tag give 22, so the
    // whole record takes 27 bytes with its header.
    const size_t recordLength = length + 1 + cTLS13TagLength;
    const size_t at = m_unsent.size();
    m_unsent.resize(at + cHeaderLength + recordLength);
    unsigned char* header = m_unsent.data() + at;
    // The outer type is 23 for alerts and handshake messages too; the real type travels encrypted
    // behind the content.
    header[0] = cApplicationData;
    header[1] = 3;
    header[2] = 3;
    header[3] = static_cast<unsigned char>(recordLength >> 8);
    header[4] = static_cast<unsigned char>(recordLength);
    unsigned char* out = header + cHeaderLength;
    unsigned char nonce[cTLS13IVLength];
    Nonce(m_write.iv, m_write.sequence, nonce);
    CipherContext cipher;
    int n = 0;
    int last = 0;
    // The header goes in first as additional data, so it has to be complete by now: the tag covers
    // it, and a changed length or type makes the peer's check fail.
    const bool sealed =
        cipher.ctx && KIV_CRYPTO(EVP_EncryptInit_ex)(cipher.ctx, TLS13Cipher(m_suite), nullptr, m_write.key, nonce) > 0 &&
        KIV_CRYPTO(EVP_EncryptUpdate)(cipher.ctx, nullptr, &n, header, cHeaderLength) > 0 &&
        KIV_CRYPTO(EVP_EncryptUpdate)(cipher.ctx, out, &n, content, static_cast<int>(length)) > 0 &&
        KIV_CRYPTO(EVP_EncryptUpdate)(cipher.ctx, out + n, &last, &type, 1) > 0 &&
        KIV_CRYPTO(EVP_EncryptFinal)(cipher.ctx, out + n + last, &last) > 0 &&
        KIV_CRYPTO(EVP_CIPHER_CTX_ctrl)(cipher.ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(cTLS13TagLength),
                                        out + length + 1) > 0;
    if (!sealed) {
        m_unsent.resize(at);
        Fail();
    }
    ++m_write.sequence;
}

// A partial send only moves m_unsentStart, so the next call resumes at the exact byte. The buffer
// is released once it is empty.
bool CompactTLSSession::Flush(int32_t descriptor)
{
    while (m_unsentStart < m_unsent.size()) {
        const ssize_t n =
            ::send(descriptor, m_unsent.data() + m_unsentStart, m_unsent.size() - m_unsentStart, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (WouldBlock(errno)) return false;
            Sockets::ThrowLastSocketError();
        }
        m_unsentStart += static_cast<size_t>(n);
    }
    std::vector<unsigned char>().swap(m_unsent);
    m_unsentStart = 0;
    return true;
}

uint32_t CompactTLSSession::Write(int32_t descriptor, ConstBuffer& buffer)
{
    if (m_broken) throw TLSRecordError();
    if (!Flush(descriptor)) return 0;
    // The record left over from an earlier call has now gone out, so its bytes are skipped in the
    // buffer the caller offers again. The count also stays right when Handshake's Flush sent that
    // record in between.
    uint32_t written = std::min<uint32_t>(m_unsentPlain, buffer.Left());
    buffer.Skip(written);
    m_unsentPlain = 0;
    while (!buffer.AtEnd()) {
        const size_t chunk = std::min<size_t>(buffer.Left(), cMaxPlaintext);
        Seal(buffer.Rest().begin(), chunk, cApplicationData);
        if (!Flush(descriptor)) {
            // The chunk is not skipped yet. Of 20000 bytes, if the second record stalls, 16384 are
            // reported and 3616 noted here; the next call that gets the record out reports those
            // 3616 first.
            m_unsentPlain = static_cast<uint32_t>(chunk);
            break;
        }
        buffer.Skip(static_cast<unsigned>(chunk));
        written += static_cast<uint32_t>(chunk);
    }
    return written;
}

void CompactTLSSession::Fill(int32_t descriptor)
{
    while (!IsPending()) {
        if (m_closed) throw SocketClosedError();
        // The target grows in two steps: 5 bytes until the header is there, then 5 plus the length
        // it states, for instance 27 for a length of 22.
        size_t need = cHeaderLength;
        if (m_received.size() >= cHeaderLength) {
            const size_t length = size_t(m_received[3]) << 8 | m_received[4];
            // After the handshake every record is protected (outer type 23).
            if (m_received[0] != cApplicationData || length > cMaxCiphertext) Fail();
            need += length;
        }
        const size_t have = m_received.size();
        if (have == need) {
            Open(descriptor);
            // Only after Open, which decrypts inside m_received and copies the content out. The
            // wipe also removes the decrypted bytes left there.
            Cleanse(m_received);
            continue;
        }
        // Only what this record needs: what follows stays in the socket, where poll sees it.
        m_received.resize(need);
        const ssize_t n = ::recv(descriptor, m_received.data() + have, need - have, 0);
        if (n < 0) {
            // Saved first, because the vector operations below may change errno.
            const int error = errno;
            m_received.resize(have);
            if (error == EINTR) continue;
            // No part of a record has arrived, so an idle connection keeps no buffer.
            if (have == 0) std::vector<unsigned char>().swap(m_received);
            if (WouldBlock(error)) return;
            Sockets::ThrowSocketError(error);
        }
        // The stream ended without close_notify: the peer is gone.
        if (n == 0) Sockets::ThrowSocketError(ECONNRESET);
        m_received.resize(have + static_cast<size_t>(n));
    }
}

void CompactTLSSession::Open(int32_t descriptor)
{
    const size_t length = m_received.size() - cHeaderLength;
    // The smallest record holds a type byte and a tag. This also keeps the subtraction below from
    // wrapping.
    if (length < 1 + cTLS13TagLength || m_read.sequence == UINT64_MAX) Fail();
    unsigned char* header = m_received.data();
    unsigned char* body = header + cHeaderLength;
    const size_t sealedLength = length - cTLS13TagLength;
    unsigned char nonce[cTLS13IVLength];
    Nonce(m_read.iv, m_read.sequence, nonce);
    CipherContext cipher;
    int n = 0;
    int last = 0;
    const bool opened =
        cipher.ctx && KIV_CRYPTO(EVP_DecryptInit_ex)(cipher.ctx, TLS13Cipher(m_suite), nullptr, m_read.key, nonce) > 0 &&
        KIV_CRYPTO(EVP_DecryptUpdate)(cipher.ctx, nullptr, &n, header, cHeaderLength) > 0 &&
        KIV_CRYPTO(EVP_DecryptUpdate)(cipher.ctx, body, &n, body, static_cast<int>(sealedLength)) > 0 &&
        KIV_CRYPTO(EVP_CIPHER_CTX_ctrl)(cipher.ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(cTLS13TagLength),
                                        body + sealedLength) > 0 &&
        KIV_CRYPTO(EVP_DecryptFinal)(cipher.ctx, body + n, &last) > 0;
    // The body is already decrypted in place, but nothing in it is acted on until the tag has been
    // verified.
    if (!opened) Fail();
    ++m_read.sequence;
    // The inner type is the last byte that is not padding.
    size_t end = sealedLength;
    while (end > 0 && body[end - 1] == 0) --end;
    if (end == 0) Fail();
    const unsigned char type = body[end - 1];
    const size_t contentLength = end - 1;
    // The outer limit alone allows more: a length of 16640 less a 16-byte tag and the type leaves
    // 16623 bytes of content.
    if (contentLength > cMaxPlaintext) Fail();
    switch (type) {
    case cApplicationData:
        if (m_plainStart == m_plain.size()) {
            m_plain.clear();
            m_plainStart = 0;
        }
        // Content may be empty; Fill then finds nothing pending and goes on to the next record.
        m_plain.insert(m_plain.end(), body, body + contentLength);
        break;
    case cAlert:
        // close_notify (warning, 0) ends the stream in order; every other alert ends it in error.
        if (contentLength == 2 && body[1] == 0) {
            // m_broken stays false, so our side can still write and send its own close_notify.
            // Later reads end at once in Fill.
            m_closed = true;
            throw SocketClosedError();
        }
        Fail();
    case cHandshake:
        Handshake(descriptor, body, contentLength);
        break;
    default:
        Fail();
    }
}

void CompactTLSSession::Handshake(int32_t descriptor, const unsigned char* bytes, size_t length)
{
    // The only message after the handshake a server takes: KeyUpdate, whole and last in its record (the
    // keys change after it). Tickets and certificate requests are the server's to send, never the client's.
    if (length != 5 || bytes[0] != cKeyUpdate || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 1 || bytes[4] > 1)
        Fail();
    if (!Update(m_read)) Fail();
    if (bytes[4] == 1) {
        // The last byte is 0, asking for no update in return; otherwise the two sides would answer
        // each other without end.
        const unsigned char answer[] = {cKeyUpdate, 0, 0, 1, 0};
        // Sealed under the old write keys, since the peer switches only after reading this
        // message. Records already in m_unsent keep their place before it.
        Seal(answer, sizeof answer, cHandshake);
        if (!Update(m_write)) Fail();
        // Whatever the socket does not take now leaves with the next Write or Shutdown.
        Flush(descriptor);
    }
}

// Serves both reading and peeking; a peek leaves m_plainStart alone, so the next call returns the
// same bytes. With 1500 bytes decrypted and room for 1000, the other 500 stay in m_plain, where
// poll cannot see them and only IsPending tells.
uint32_t CompactTLSSession::Deliver(int32_t descriptor, Buffer& buffer, bool consume)
{
    if (m_broken) throw TLSRecordError();
    if (buffer.FreeSpace() == 0) return 0;
    Fill(descriptor);
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(buffer.FreeSpace(), m_plain.size() - m_plainStart));
    if (count == 0) return 0;
    std::memcpy(buffer.Free().begin(), m_plain.data() + m_plainStart, count);
    buffer.Advance(count);
    if (!consume) return count;
    m_plainStart += count;
    if (!IsPending()) {
        Cleanse(m_plain);
        m_plainStart = 0;
    }
    return count;
}

void CompactTLSSession::Shutdown(int32_t descriptor)
{
    if (m_broken) return;
    try {
        // An alert cannot cut into a half-sent record, so if the socket is still full no
        // close_notify is sent and the session stays usable.
        if (!Flush(descriptor)) return;
        const unsigned char closeNotify[] = {1, 0};
        Seal(closeNotify, sizeof closeNotify, cAlert);
        Flush(descriptor);
    } catch (...) {
        // The peer is gone or the socket refuses: there is no one left to tell.
    }
    // Ends the session even if sending failed: a second Shutdown does nothing, and later reads
    // with room in the buffer and all writes throw TLSRecordError.
    m_broken = true;
}
