#pragma once

// Test support for the server's TLS side: a development certificate pair made with the openssl command in
// a temporary directory, OpenSSL start-up, a command runner, and a small loopback server that accepts one
// connection at a time on an ephemeral port, chooses plain or TLS through ConnectionTLS exactly as an
// accepted connection does, reads one request head and answers 200 with a body naming the protocol and the
// client certificate's subject ("tls cert=/CN=..." or "plain").

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include <cstdlib>

#include "crypto/OpenSSLInitialization.h"

namespace tlstest {

// Starts OpenSSL with the build's crypto library (defined inline: only test executables know its directory).
inline void StartOpenSSL()
{
#ifdef KIV_LIBRARY_DIR
    ::setenv("KIV_LIBPATH", KIV_LIBRARY_DIR, 0);
#endif
    InitializeOpenSSL(false);
}

// Runs a shell command; returns its exit status and fills the standard output.
int Shell(const std::string& command, std::string* output = nullptr);

struct Credentials {
    std::string certificate;
    std::string key;
};

// A self-signed RSA 2048 pair with the subject /CN=name, under dir.
Credentials MakeCredentials(const std::string& dir, const std::string& name);

class MixedPortServer {
public:
    MixedPortServer(std::shared_ptr<SSL_CTX> context, bool mixedMode);
    ~MixedPortServer();

    uint16_t Port() const { return m_port; }
    // The diagnostic of the last connection that failed, "" when none did.
    std::string LastError() const;
    int Served() const { return m_served.load(); }

private:
    void Loop();
    void Serve(int descriptor);

    std::shared_ptr<SSL_CTX> m_context;
    bool m_mixedMode;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_served{0};
    mutable std::mutex m_mutex;
    std::string m_lastError;
    std::thread m_thread;
};

}  // namespace tlstest
