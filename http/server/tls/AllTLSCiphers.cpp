#include "http/server/tls/AllTLSCiphers.h"

#include <openssl/ssl.h>

#include <cstring>

#include "http/server/tls/SSLSession.h"

std::vector<UStringRef<UTF8>> GetAllTLSCiphers(SSL_CTX* context)
{
    std::vector<UStringRef<UTF8>> names;
    if (!context) return names;
    const AutoSSL ssl(SSL_new(context));
    if (ssl.IsEmpty()) return names;
    // SSL_get_cipher_list gives the name at an index of the session's cipher stack, null past its end.
    for (int i = 0;; ++i) {
        const char* name = SSL_get_cipher_list(ssl.Get(), i);
        if (!name) break;
        const unsigned char* b = reinterpret_cast<const unsigned char*>(name);
        names.emplace_back(b, b + std::strlen(name));
    }
    return names;
}
