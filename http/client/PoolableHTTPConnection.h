#pragma once

// One reusable upstream connection: the URL of the request that made it, the client credentials its options
// point into, the options and the sender built on them (which holds libcurl's handles and with them the TCP
// or TLS connection), and when it was last returned to the pool.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/URL.h"
#include "http/client/ClientAuthCredentials.h"
#include "http/client/HTTPRequestOptions.h"
#include "http/client/HTTPRequestSender.h"
#include "text/time/Instant.h"

// What the pool and the parent test need of a URL (scheme, authority, host, port), taken in one parse so that a
// request and each pooled connection are parsed once and not at every comparison.
struct URLAuthorityFacts {
    URLAuthorityFacts() = default;
    explicit URLAuthorityFacts(const URL& url);

    bool SameAuthority(const URLAuthorityFacts& other) const
    {
        return hasAuthority && other.hasAuthority && authority == other.authority;
    }
    // The parses made so far in this process.
    static uint64_t Parses();

    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasPort = false;
    bool portUnreadable = false;
    bool isHttps = false;  // the scheme is "https" in any case
    std::string scheme;
    std::string authority;
    std::string host;
    uint32_t port = 0;
};

class PoolableHTTPConnection {
public:
    PoolableHTTPConnection(const URL& requestURL, std::unique_ptr<ClientAuthCredentials> clientCredentials,
                           const HTTPRequestOptions& requestOptions)
        : url(requestURL), urlFacts(url), credentials(std::move(clientCredentials)), options(requestOptions), sender(options)
    {
    }
    PoolableHTTPConnection(const PoolableHTTPConnection&) = delete;
    PoolableHTTPConnection& operator=(const PoolableHTTPConnection&) = delete;

    const URL url;
    const URLAuthorityFacts urlFacts;
    std::unique_ptr<ClientAuthCredentials> credentials;
    HTTPRequestOptions options;
    HTTPRequestSender sender;  // refers to options
    Instant lastUsed = Instant::Jan_1_1970_GMT();
};

// Closes a kept socket that libcurl was told to leave open: shut down first, so nobody reads or writes it any
// more, then the sender (and libcurl's hold on the descriptor) goes, and only then the descriptor is closed,
// so its number cannot be reused while libcurl still knows it.
void DestroyConnectionClosingSocket(std::unique_ptr<PoolableHTTPConnection>& connection);
