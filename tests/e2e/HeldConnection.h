#pragma once
// A fake client's connection to a relay that stays open across steps (a persistent connection): plain or TLS,
// with a client certificate when given. Reads wait for what the relay sends later.

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "registration/StubParent.h"

namespace e2e {

class HeldConnection {
public:
    // From the loopback address to 127.0.0.1:port. Throws when the connection or the TLS handshake fails.
    HeldConnection(const std::string& from, uint16_t port, bool tls, const std::string& certificateFile,
                   const std::string& keyFile);
    ~HeldConnection();
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

    void Send(const std::string& bytes);
    // Exactly count bytes, or fewer when the relay closed or nothing came for the time.
    std::string Read(std::size_t count, int timeoutMs);
    // One response: its head and its Content-Length body (an empty start line when none came).
    stubparent::Message ReadResponse(int timeoutMs);
    // Whether the relay closed the connection within the time (what arrives before is dropped).
    bool WaitClosed(int timeoutMs);

private:
    // Some bytes appended; 0 on close, -1 when nothing came for the time.
    int ReadSome(std::string& into, int timeoutMs);

    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    std::string m_pending;
};

// A client certificate whose subject names "ComputerID:<id>", signed by the site owner that signed the relay's
// deployment masthead (its key is the development PKI's owner key), written to the file; its key is the
// development client key. Throws when an openssl command fails.
void MakeComputerCertificate(const std::string& pkiDirectory, const std::string& masthead, uint64_t computerID,
                             const std::string& file);

// A TLS server certificate like the development PKI's relay certificate (its key, "localhost" and 127.0.0.1), signed
// by the site owner, that also names the further loopback address: a relay reached there (RelayLink.h).
void MakeRelayCertificate(const std::string& pkiDirectory, const std::string& address, const std::string& file);

// The site owner certificate that make-dev-masthead.sh issues and signs deployment mastheads with (every run issues
// one alike: same subject, same key), written to the file: the CA of a deployment's computers. Throws when a
// command fails.
void MakeDeploymentOwner(const std::string& sourceDirectory, const std::string& pkiDirectory, const std::string& file);

// A relay's TLS certificate as a deployment issues it: it names "ComputerID:<id>" (none when the ID is 0: a root
// server), localhost, 127.0.0.1 and the further address when one is given, serves and authenticates, is signed by
// that owner (the development PKI's owner key) and has the development relay key. Throws when openssl fails.
void MakeDeploymentRelayCertificate(const std::string& pkiDirectory, const std::string& ownerFile, uint64_t computerID,
                                    const std::string& address, const std::string& file);

}  // namespace e2e
