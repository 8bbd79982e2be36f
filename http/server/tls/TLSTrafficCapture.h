#pragma once

// What a finished TLS 1.3 server session must hand over for the connection to go on without its SSL
// (CompactTLSSession): the application traffic secrets of both directions and how many records each
// direction has carried under them.
//
// The secrets come from the context's keylog callback (installed by InstallTrafficSecretCapture on the
// contexts of a server that may hold TLS connections: the callback costs every handshake) into the capture
// attached to the session; they live only in memory and are wiped when the capture goes. The records are
// counted by the session's message callback: one per record header written or read once the direction's
// Finished message has passed (the server's own Finished on writing, the client's on reading; the Finished
// record itself still travels under the handshake keys). A
// KeyUpdate libssl handles in either direction starts that direction's count again one key generation on.

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

struct TLSTrafficCapture {
    static constexpr size_t cMaxSecret = 48;

    struct Direction {
        unsigned char secret[cMaxSecret] = {};
        size_t secretLength = 0;
        // Set by the Finished message: from then on each record header counts.
        bool counting = false;
        uint64_t records = 0;
        // KeyUpdates since the secret was logged: the secret to use is this many updates further.
        uint32_t generation = 0;
    };

    Direction client;  // what the client writes: the server reads under it
    Direction server;

    TLSTrafficCapture() = default;
    TLSTrafficCapture(const TLSTrafficCapture&) = delete;
    TLSTrafficCapture& operator=(const TLSTrafficCapture&) = delete;
    ~TLSTrafficCapture() { Wipe(); }

    bool Complete() const
    {
        return client.secretLength != 0 && server.secretLength != 0 && client.counting && server.counting;
    }
    void Wipe();
};

// Sets the keylog callback that feeds the captures (a context's only keylog callback: nothing else logs
// keys).
void InstallTrafficSecretCapture(SSL_CTX* context);
// Whether sessions of the context log their secrets into a capture (InstallTrafficSecretCapture was called).
bool CapturesTrafficSecrets(const SSL_CTX* context);
// Attaches the capture to the session (as ex_data and as the message callback's argument); the capture must
// outlive the session.
void AttachTrafficCapture(SSL* ssl, TLSTrafficCapture* capture);
