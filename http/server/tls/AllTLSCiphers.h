#pragma once

// GetAllTLSCiphers: the OpenSSL names of the ciphers a new connection of the context offers, in the
// context's order of preference (the server's log line of the ciphers in force). A null context, or one
// that cannot make a connection, gives an empty list. The views point to OpenSSL's constant cipher names.

#include <openssl/types.h>

#include <vector>

#include "text/UStringRef.h"

std::vector<UStringRef<UTF8>> GetAllTLSCiphers(SSL_CTX* context);
