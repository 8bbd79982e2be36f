#pragma once

// DiffieHellman: the five finite-field groups of RFC 7919 as new OpenSSL DH objects. The server's TLS
// context set-up installs ffdhe3072 as the temporary Diffie-Hellman parameters of every server context; the
// other sizes have no user yet. These belong with the server's TLS configuration (http/config) but live
// here because the server core, which comes first in the library order, installs them.

#include <openssl/types.h>

#include "core/Owned.h"
#include "crypto/OpenSSLError.h"

namespace DiffieHellman {

struct DisposeDH {
    // Frees the object with DH_free.
    static void Dispose(DH*& dh);
};

using AutoDH = Owned<DH*, DisposeDH>;

// Each returns a new object with the group's prime and the generator 2; a failure throws OpenSSLError
// and leaks nothing.
AutoDH RFC7919_ffdhe2048();
AutoDH RFC7919_ffdhe3072();
AutoDH RFC7919_ffdhe4096();
AutoDH RFC7919_ffdhe6144();
AutoDH RFC7919_ffdhe8192();

}  // namespace DiffieHellman
