#pragma once

// The small digest helpers of the diagnostics login: a digest of bytes in one pass, the 27-character Base64
// form of a SHA-1 digest that login nonces and session values are made of, and a comparison of two secrets
// that takes the same time wherever they differ.
//
// Chief header of diagnostics/ (the diagnostics pages, the top layer): RelayDiagnosticsPlugIn.h.

#include <cstdint>

#include <openssl/evp.h>

#include "core/ConstData.h"
#include "crypto/OpenSSLHashValue.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

OpenSSLHashValue HashData(ConstData bytes, const EVP_MD* algorithm);
OpenSSLHashValue HashData(ConstData bytes, int32_t nid);

// Standard Base64 of the SHA-1 digest without its one "=" of padding (27 characters). Needs OpenSSL started.
AutoUString<UTF8> SHA1Base64(ConstData bytes);
AutoUString<UTF8> SHA1Base64(const UStringRef<UTF8>& text);
// SHA1Base64 of the bytes followed by the salt's.
AutoUString<UTF8> SHA1Base64Salted(ConstData bytes, ConstData salt);
AutoUString<UTF8> SHA1Base64Salted(const UStringRef<UTF8>& text, const UStringRef<UTF8>& salt);

// Equal byte for byte, judged by CRYPTO_memcmp over the SHA-256 digests of both sides, so neither the time
// taken nor an early exit tells how much of a guess was right (nor its length).
bool SecretsEqual(const UStringRef<UTF8>& a, const UStringRef<UTF8>& b);
