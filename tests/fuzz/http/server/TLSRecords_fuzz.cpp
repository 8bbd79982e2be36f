// The TLS 1.3 record layer a held connection is carried on (CompactTLSSession) reading what a client sends:
// records sealed under the client's keys, records with forged inner types, KeyUpdates, raw records with forged
// types and lengths, and sealed records with one byte changed, the whole stream cut anywhere. Whatever the cuts,
// the session hands on exactly the application data of the records before the first one that is not
// application data, then ends as that record says: close_notify as a closed socket, a KeyUpdate by opening the
// records after it under the next keys, anything else as a record error that every later read repeats; a
// stream that stops inside a record or after its last is a reset connection.
//
// Input: suite, starting sequence, longest piece and piece seed, read window, then the records (see Next).

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Buffer.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/crypto/FuzzCrypto.h"
#include "http/server/tls/CompactTLSSession.h"
#include "http/server/loop/Sockets.h"
#include "http/server/tls/TLS13KeySchedule.h"
#include "http/server/tls/TLSTrafficCapture.h"

namespace {

constexpr size_t cMaxRecords = 48;

// How the session must end.
enum class End { Reset, Closed, Error, ErrorOrReset };

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_at(data), m_end(data + size) {}
    bool Empty() const { return m_at == m_end; }
    uint8_t Byte() { return m_at == m_end ? 0 : *m_at++; }
    std::vector<unsigned char> Bytes(size_t count)
    {
        count = std::min<size_t>(count, m_end - m_at);
        std::vector<unsigned char> bytes(m_at, m_at + count);
        m_at += count;
        return bytes;
    }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
};

// The client's side of the record layer: its write keys, as the session's read keys should be.
class Client {
public:
    Client(const TLS13Suite& suite, const unsigned char* secret, uint64_t sequence) : m_suite(suite), m_sequence(sequence)
    {
        std::memcpy(m_secret, secret, suite.hashLength);
        Derive();
    }
    uint64_t Sequence() const { return m_sequence; }

    // One record: its header, then the inner plaintext (content, type, padding) sealed.
    std::vector<unsigned char> Seal(const std::vector<unsigned char>& inner)
    {
        const size_t length = inner.size() + cTLS13TagLength;
        std::vector<unsigned char> record = {23, 3, 3, static_cast<unsigned char>(length >> 8),
                                             static_cast<unsigned char>(length)};
        record.resize(5 + length);
        unsigned char nonce[cTLS13IVLength];
        std::memcpy(nonce, m_iv, sizeof nonce);
        for (size_t i = 0; i < 8; ++i) nonce[cTLS13IVLength - 1 - i] ^= static_cast<unsigned char>(m_sequence >> (8 * i));
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        int last = 0;
        if (!ctx || EVP_EncryptInit_ex(ctx, Cipher(), nullptr, m_key, nonce) <= 0 ||
            EVP_EncryptUpdate(ctx, nullptr, &n, record.data(), 5) <= 0 ||
            EVP_EncryptUpdate(ctx, record.data() + 5, &n, inner.data(), static_cast<int>(inner.size())) <= 0 ||
            EVP_EncryptFinal_ex(ctx, record.data() + 5 + n, &last) <= 0 ||
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(cTLS13TagLength),
                                record.data() + 5 + inner.size()) <= 0)
            std::abort();
        EVP_CIPHER_CTX_free(ctx);
        ++m_sequence;
        return record;
    }

    // The next key generation, after a KeyUpdate this client sent.
    void Update()
    {
        unsigned char next[cTLS13MaxHash];
        if (!TLS13ExpandLabel(m_suite, m_secret, "traffic upd", next, m_suite.hashLength)) std::abort();
        std::memcpy(m_secret, next, m_suite.hashLength);
        m_sequence = 0;
        Derive();
    }

private:
    const EVP_CIPHER* Cipher() const
    {
        switch (m_suite.id) {
        case 0x1301: return EVP_aes_128_gcm();
        case 0x1302: return EVP_aes_256_gcm();
        default: return EVP_chacha20_poly1305();
        }
    }
    void Derive()
    {
        if (!TLS13ExpandLabel(m_suite, m_secret, "key", m_key, m_suite.keyLength) ||
            !TLS13ExpandLabel(m_suite, m_secret, "iv", m_iv, cTLS13IVLength))
            std::abort();
    }

    const TLS13Suite& m_suite;
    unsigned char m_secret[cTLS13MaxHash];
    unsigned char m_key[cTLS13MaxKey];
    unsigned char m_iv[cTLS13IVLength];
    uint64_t m_sequence;
};

std::vector<unsigned char> Pattern(size_t length, uint8_t seed)
{
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 31);
    return bytes;
}

struct Stream {
    std::vector<unsigned char> wire;
    std::string expected;  // the application data the session must hand on
    End end = End::Reset;
    bool decided = false;

    void Decide(End how)
    {
        if (!decided) end = how;
        decided = true;
    }
};

// What the session must make of a sealed record it opens: content, inner type and padding as sealed; the
// inner type is the last byte that is not zero, so a zero type leaves the content's last byte to name it.
void Judge(std::vector<unsigned char> inner, bool exhausted, Client& client, Stream& stream)
{
    while (!inner.empty() && inner.back() == 0) inner.pop_back();
    if (exhausted || inner.empty() || inner.size() - 1 > 16384) return stream.Decide(End::Error);
    const unsigned char type = inner.back();
    inner.pop_back();
    if (type == 23) {
        if (!stream.decided) stream.expected.append(inner.begin(), inner.end());
    } else if (type == 21 && inner.size() == 2 && inner[1] == 0) {
        stream.Decide(End::Closed);
    } else if (type == 22 && inner.size() == 5 && inner[0] == 24 && inner[1] == 0 && inner[2] == 0 && inner[3] == 1 &&
               inner[4] <= 1) {
        // The session opens what follows under the next keys; so does the client seal it.
        client.Update();
    } else {
        stream.Decide(End::Error);
    }
}

std::vector<unsigned char> Inner(const std::vector<unsigned char>& content, unsigned char type, size_t padding)
{
    std::vector<unsigned char> inner = content;
    inner.push_back(type);
    inner.insert(inner.end(), padding, 0);
    return inner;
}

// One record from the input, appended to the stream; what the session must make of it, unless an earlier
// record decided already. Kinds (the first byte modulo 5):
//   0 application data: length (a byte, times 65 when the kind byte's top bit is set), padding
//   1 a sealed record of any inner type: the type, a length and that many bytes, padding
//   2 a KeyUpdate, asking for one back when the kind byte's bit 3 is set
//   3 raw bytes: the header's type, two length bytes, then at most that many bytes of the input
//   4 application data with one byte of the record changed: length, position, the mask
void Next(Input& in, Client& client, Stream& stream)
{
    const uint8_t kind = in.Byte();
    const bool exhausted = client.Sequence() == UINT64_MAX;
    std::vector<unsigned char> record;
    switch (kind % 5) {
    case 0:
    case 1:
    case 2: {
        std::vector<unsigned char> content;
        unsigned char type = 23;
        size_t padding = 0;
        if (kind % 5 == 0) {
            content = Pattern(size_t(in.Byte()) * (kind & 0x80 ? 65 : 1), kind);
            padding = in.Byte() % 32;
        } else if (kind % 5 == 1) {
            type = in.Byte();
            content = in.Bytes(in.Byte() % 8);
            padding = in.Byte() % 4;
        } else {
            content = {24, 0, 0, 1, static_cast<unsigned char>(kind & 8 ? 1 : 0)};
            type = 22;
        }
        const std::vector<unsigned char> inner = Inner(content, type, padding);
        record = client.Seal(inner);
        Judge(inner, exhausted, client, stream);
        break;
    }
    case 3: {
        const unsigned char type = in.Byte();
        const size_t length = size_t(in.Byte()) << 8 | in.Byte();
        record = {type, 3, 3, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        const std::vector<unsigned char> body = in.Bytes(length);
        record.insert(record.end(), body.begin(), body.end());
        // A header the session refuses at once; else a record no one can have sealed, or one the stream ends in.
        stream.Decide(type != 23 || length > 16384 + 256 ? End::Error : End::ErrorOrReset);
        break;
    }
    default: {
        record = client.Seal(Inner(Pattern(in.Byte(), kind), 23, 0));
        const size_t at = in.Byte() % record.size();
        record[at] ^= static_cast<unsigned char>(in.Byte() | 1);
        // A changed length may leave the stream inside a record when it ends.
        stream.Decide(at == 3 || at == 4 ? End::ErrorOrReset : End::Error);
        break;
    }
    }
    stream.wire.insert(stream.wire.end(), record.begin(), record.end());
}

enum class Ended { Not, Reset, Closed, Error, Other };

struct Reader {
    CompactTLSSession& session;
    int descriptor;
    size_t window;
    bool peek;
    std::string delivered;
    Ended ended = Ended::Not;

    // Reads until nothing more can move now, or the session ends.
    void Drain()
    {
        while (ended == Ended::Not) {
            std::vector<unsigned char> bytes(window);
            Buffer buffer{Data(bytes.data(), bytes.data() + bytes.size())};
            try {
                if (peek) {
                    std::vector<unsigned char> peeked(window);
                    Buffer look{Data(peeked.data(), peeked.data() + peeked.size())};
                    const uint32_t seen = session.Peek(descriptor, look);
                    const uint32_t n = session.Read(descriptor, buffer);
                    if (n != seen || std::memcmp(peeked.data(), bytes.data(), n) != 0) std::abort();
                    delivered.append(reinterpret_cast<const char*>(bytes.data()), n);
                    if (n == 0) return;
                } else {
                    const uint32_t n = session.Read(descriptor, buffer);
                    delivered.append(reinterpret_cast<const char*>(bytes.data()), n);
                    if (n == 0) return;
                }
            } catch (const TLSRecordError&) {
                ended = Ended::Error;
            } catch (const SocketClosedError&) {
                ended = Ended::Closed;
            } catch (const SocketError& e) {
                ended = e.Error() == ECONNRESET ? Ended::Reset : Ended::Other;
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::StartCrypto();
    Input in(data, size);
    static const uint16_t ids[] = {0x1301, 0x1302, 0x1303};
    const TLS13Suite* suite = FindTLS13Suite(ids[in.Byte() % 3]);
    if (suite == nullptr) std::abort();
    const uint8_t start = in.Byte();
    const uint64_t sequence = start & 0x80 ? UINT64_MAX - (start & 7) : start;
    const unsigned longest = in.Byte();
    const uint32_t seed = 0x9E3779B9u ^ in.Byte();
    const uint8_t windowByte = in.Byte();

    TLSTrafficCapture capture;
    for (size_t i = 0; i < suite->hashLength; ++i) {
        capture.client.secret[i] = static_cast<unsigned char>(i + 1);
        capture.server.secret[i] = static_cast<unsigned char>(0xA0 ^ i);
    }
    capture.client.secretLength = capture.server.secretLength = suite->hashLength;
    capture.client.counting = capture.server.counting = true;
    capture.client.records = sequence;
    std::unique_ptr<CompactTLSSession> session = CompactTLSSession::Make(*suite, capture);
    if (!session) std::abort();

    Client client(*suite, capture.client.secret, sequence);
    Stream stream;
    for (size_t i = 0; i < cMaxRecords && !in.Empty(); ++i) Next(in, client, stream);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
    Reader reader{*session, pair[0], 1 + size_t(windowByte & 0x7f) * 129, (windowByte & 0x80) != 0, std::string(),
                  Ended::Not};
    // What the session writes (answers to KeyUpdates) is read and dropped, so its writes never wait.
    const auto dropWritten = [&] {
        char sink[4096];
        while (::recv(pair[1], sink, sizeof sink, 0) > 0) {
        }
    };
    fuzz::CutInput wire{stream.wire.data(), stream.wire.size(), longest, seed};
    fuzz::ForEachPiece(wire, [&](const uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t sent = ::send(pair[1], p, n, MSG_NOSIGNAL);
            if (sent > 0) {
                p += sent;
                n -= static_cast<size_t>(sent);
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return;  // the session's end is closed: nothing more reaches it
            }
            reader.Drain();
            dropWritten();
            if (reader.ended != Ended::Not && sent <= 0) return;
        }
    });
    ::shutdown(pair[1], SHUT_WR);
    reader.Drain();
    dropWritten();

    if (reader.delivered != stream.expected) std::abort();
    switch (stream.end) {
    case End::Reset:
        if (reader.ended != Ended::Reset) std::abort();
        break;
    case End::Closed:
        if (reader.ended != Ended::Closed) std::abort();
        break;
    case End::Error:
        if (reader.ended != Ended::Error) std::abort();
        break;
    case End::ErrorOrReset:
        if (reader.ended != Ended::Error && reader.ended != Ended::Reset) std::abort();
        break;
    }
    // A broken session stays broken.
    if (reader.ended == Ended::Error) {
        reader.ended = Ended::Not;
        reader.Drain();
        if (reader.ended != Ended::Error) std::abort();
    }
    session.reset();
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
