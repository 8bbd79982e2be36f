/*
 * Collects a session's traffic secrets and record counts through two libssl callbacks. The keylog
 * callback belongs to the context and finds the capture in the session's ex_data; the message
 * callback receives it as its argument. Both fill the same two directions, and the capture is
 * complete once each has a secret and has seen its Finished message.
 */
#include "http/server/tls/TLSTrafficCapture.h"

#include <openssl/ssl.h>

#include <cstring>

#include "crypto/CryptoFunctions.h"

void TLSTrafficCapture::Wipe()
{
    // OPENSSL_cleanse is used because a plain memset on memory about to go away may be optimized
    // out.
    KIV_CRYPTO(OPENSSL_cleanse)(client.secret, sizeof client.secret);
    KIV_CRYPTO(OPENSSL_cleanse)(server.secret, sizeof server.secret);
    client.secretLength = server.secretLength = 0;
}

namespace {

int CaptureIndex()
{
    // One index serves the whole process; attaching and logging must use the same one, and the
    // static initialization allocates it once even when threads race.
    static const int index =
        KIV_CRYPTO(CRYPTO_get_ex_new_index)(CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The secret of a line "LABEL <client random> <secret>", both in hex; false when it does not fit.
bool ReadSecret(const char* text, TLSTrafficCapture::Direction& into)
{
    const char* random = std::strchr(text, ' ');
    if (!random) return false;
    const char* hex = std::strchr(random + 1, ' ');
    if (!hex) return false;
    ++hex;
    const size_t digits = std::strlen(hex);
    // A 32-byte secret arrives as 64 digits; 96 digits, 48 bytes, is the most that fits.
    if (digits == 0 || digits % 2 != 0 || digits / 2 > TLSTrafficCapture::cMaxSecret) return false;
    for (size_t i = 0; i < digits / 2; ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            KIV_CRYPTO(OPENSSL_cleanse)(into.secret, sizeof into.secret);
            return false;
        }
        // The digits "a7" give 10 * 16 + 7 = 167.
        into.secret[i] = static_cast<unsigned char>(high * 16 + low);
    }
    // Set only after the last digit has been read, so in a fresh capture a malformed line leaves
    // the length at 0 and Complete false.
    into.secretLength = digits / 2;
    into.generation = 0;
    return true;
}

bool HasLabel(const char* line, const char* label)
{
    const size_t length = std::strlen(label);
    // The space check rejects longer labels that merely begin with this one.
    return std::strncmp(line, label, length) == 0 && line[length] == ' ';
}

void KeyLog(const SSL* ssl, const char* line)
{
    auto* capture = static_cast<TLSTrafficCapture*>(SSL_get_ex_data(ssl, CaptureIndex()));
    // A session with no capture attached has null here and its lines are ignored.
    if (!capture || !line) return;
    if (HasLabel(line, "CLIENT_TRAFFIC_SECRET_0"))
        ReadSecret(line, capture->client);
    else if (HasLabel(line, "SERVER_TRAFFIC_SECRET_0"))
        ReadSecret(line, capture->server);
}

void Message(int writing, int, int contentType, const void* bytes, size_t length, SSL*, void* argument)
{
    auto* capture = static_cast<TLSTrafficCapture*>(argument);
    if (!capture) return;
    // This is the server's side, so what it writes is the server's direction and what it reads is
    // the client's.
    TLSTrafficCapture::Direction& direction = writing ? capture->server : capture->client;
    if (contentType == SSL3_RT_HEADER) {
        if (direction.counting) ++direction.records;
        return;
    }
    if (contentType != SSL3_RT_HANDSHAKE || length == 0) return;
    // libssl reports a handshake message once it is whole: after the header of the record that carried
    // it, before the header of the next one. Both messages change their direction's keys.
    const unsigned char type = static_cast<const unsigned char*>(bytes)[0];
    if (type == SSL3_MT_FINISHED) {
        direction.counting = true;
        direction.records = 0;
    } else if (type == SSL3_MT_KEY_UPDATE && direction.counting) {
        // After five records, a KeyUpdate leaves records at 0 and generation one higher. Its own
        // record header was counted under the old keys, so the reset drops it too.
        ++direction.generation;
        direction.records = 0;
    }
}

}  // namespace

void InstallTrafficSecretCapture(SSL_CTX* context) { SSL_CTX_set_keylog_callback(context, KeyLog); }

// Compares the callback itself, so a context with a different keylog callback gives false.
bool CapturesTrafficSecrets(const SSL_CTX* context) { return SSL_CTX_get_keylog_callback(context) == KeyLog; }

// Attach before the handshake starts: secrets logged and Finished messages passed earlier are not
// replayed, and the capture would stay incomplete.
void AttachTrafficCapture(SSL* ssl, TLSTrafficCapture* capture)
{
    SSL_set_ex_data(ssl, CaptureIndex(), capture);
    SSL_set_msg_callback(ssl, Message);
    SSL_set_msg_callback_arg(ssl, capture);
}
