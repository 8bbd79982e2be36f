#pragma once

// One reusable upstream connection: the URL of the request that made it, the client credentials its options
// point into, the options and the sender built on them (which holds libcurl's handles and with them the TCP
// or TLS connection), and when it was last returned to the pool.

#include <memory>

#include "formats/URL.h"
#include "http/client/ClientAuthCredentials.h"
#include "http/client/HTTPRequestOptions.h"
#include "http/client/HTTPRequestSender.h"
#include "text/time/Instant.h"

class PoolableHTTPConnection {
public:
    PoolableHTTPConnection(const URL& requestURL, std::unique_ptr<ClientAuthCredentials> clientCredentials,
                           const HTTPRequestOptions& requestOptions)
        : url(requestURL), credentials(std::move(clientCredentials)), options(requestOptions), sender(options)
    {
    }
    PoolableHTTPConnection(const PoolableHTTPConnection&) = delete;
    PoolableHTTPConnection& operator=(const PoolableHTTPConnection&) = delete;

    const URL url;
    std::unique_ptr<ClientAuthCredentials> credentials;
    HTTPRequestOptions options;
    HTTPRequestSender sender;  // refers to options
    Instant lastUsed = Instant::Jan_1_1970_GMT();
};

// Closes a kept socket that libcurl was told to leave open: shut down first, so nobody reads or writes it any
// more, then the sender (and libcurl's hold on the descriptor) goes, and only then the descriptor is closed,
// so its number cannot be reused while libcurl still knows it.
void DestroyConnectionClosingSocket(std::unique_ptr<PoolableHTTPConnection>& connection);
