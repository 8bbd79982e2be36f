#pragma once

// Calls into libcrypto go through the pointers the loader resolved (crypto/CryptoLoader.h):
//     KIV_CRYPTO(EVP_DigestInit_ex)(ctx, md, nullptr)
// costs one indirect call. Never call a libcrypto function, nor an OpenSSL macro or inline helper that
// calls one (sk_X509_num, BIO_get_mem_data, OPENSSL_free, ...), by its own name in the program: use the
// name's underlying function here (OPENSSL_sk_num, BIO_ctrl, CRYPTO_free). A call made before a
// successful start-up finds a null pointer.

#include "crypto/CryptoLoader.h"
#include "crypto/shim/LegacyCryptoTypes.h"

#include <openssl/aes.h>
#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/blowfish.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/comp.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/lhash.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/modes.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/safestack.h>
#include <openssl/sha.h>
#include <openssl/srp.h>
#include <openssl/stack.h>
#include <openssl/ui.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace CryptoFunctionTypes {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define KIV_CRYPTO_FUNCTION(name) using Type_##name = decltype(&::name);
#define KIV_CRYPTO_LEGACY_FUNCTION(name) using Type_##name = ::KIVCryptoType_##name;
#include "crypto/CryptoFunctionList.h"
#undef KIV_CRYPTO_FUNCTION
#undef KIV_CRYPTO_LEGACY_FUNCTION
#pragma GCC diagnostic pop
} // namespace CryptoFunctionTypes

#define KIV_CRYPTO(name)                                                                                     \
    (reinterpret_cast<::CryptoFunctionTypes::Type_##name>(                                                   \
        ::g_cryptoFunctionPointers[::CryptoFunctionIndex::Index_##name]))
