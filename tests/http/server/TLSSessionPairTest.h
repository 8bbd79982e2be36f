#pragma once

// A server-side ConnectionTLS and a real OpenSSL client over a connected pair of non-blocking sockets: the
// server's context from a development certificate, the client set to connect, nothing sent yet. The test
// chooses the pair (a socket pair, loopback TCP).

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <unistd.h>

#include <memory>

#include "ServerFixture.h"
#include "TLSTestFixture.h"
#include "http/server/tls/ConnectionTLS.h"
#include "http/server/tls/SSLContext.h"
#include "http/server/tls/TLSCipherStrings.h"

namespace tlstest {

class TLSSessionPairTest : public ::testing::Test {
protected:
    // Connects the two ends, both non-blocking.
    virtual void Connect(int& serverEnd, int& clientEnd) = 0;

    void SetUp() override
    {
        StartOpenSSL();
        const Credentials pair = MakeCredentials(dir.Path(), "KIV Test Server");
        context = ShareSSLContext(details::CreateSSLContext(FileLocation(pair.certificate.c_str()),
                                                            FileLocation(pair.key.c_str()),
                                                            TLSCipherStrings::cDefaultCiphers, false, false));
        SSL_CTX_set_security_level(context.get(), 2);
        Connect(serverFd, clientFd);
        clientContext = SSL_CTX_new(TLS_client_method());
        client = SSL_new(clientContext);
        SSL_set_fd(client, clientFd);
        SSL_set_connect_state(client);
    }
    void TearDown() override
    {
        tls.Free();
        SSL_free(client);
        SSL_CTX_free(clientContext);
        if (clientFd >= 0) ::close(clientFd);
        ::close(serverFd);
    }

    TempDir dir;
    std::shared_ptr<SSL_CTX> context;
    int serverFd = -1;
    int clientFd = -1;
    SSL_CTX* clientContext = nullptr;
    SSL* client = nullptr;
    ConnectionTLS tls;
};

}  // namespace tlstest
