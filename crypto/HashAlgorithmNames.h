#pragma once
// The six digest algorithms the system knows, named three ways: OpenSSL's numeric identifier (NID) in
// memory, a text name in mastheads, "micalg" parameters, download requests and settings, and the library's
// EVP_MD (crypto/EVPInitializer.h). The canonical names are "md5", "sha1", "sha224", "sha256", "sha384" and
// "sha512".

#include "text/ExceptionPL.h"
#include "text/UStringRef.h"

#include <cstdint>

constexpr int32_t kNID_md5 = 4;
constexpr int32_t kNID_sha1 = 64;
constexpr int32_t kNID_sha224 = 675;
constexpr int32_t kNID_sha256 = 672;
constexpr int32_t kNID_sha384 = 673;
constexpr int32_t kNID_sha512 = 674;

// "Invalid hash algorithm NID ({nid})"
class InvalidHashAlgorithmNID : public ExceptionPL {
public:
    explicit InvalidHashAlgorithmNID(int32_t nid);
};

// "Invalid hash algorithm name ({name})"
class InvalidHashAlgorithmName : public ExceptionPL {
public:
    explicit InvalidHashAlgorithmName(const UStringRef<UTF8>& name);
};

// The NID of a name, 0 when it is not recognised: an optional "pgp-" or "rsa-" prefix (ignoring case),
// then "md5", or "sha" with an optional "-" and one of 1, 224, 256, 384, 512.
int32_t LookupHashAlgorithmNID(const UStringRef<UTF8>& name);
// The canonical name of one of the six NIDs; any other throws InvalidHashAlgorithmNID.
UStringRef<UTF8> LookupHashAlgorithmName(int32_t nid);
bool IsValidHashAlgorithmNID(int32_t nid);
bool IsValidHashAlgorithmName(const UStringRef<UTF8>& name);
// The digest NID of an RSA signature algorithm's NID (65 and 115 give 64, 668 gives 672, 669 gives 673);
// any other NID unchanged.
int32_t GetNID(int32_t nid);
