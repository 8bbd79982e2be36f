/* The 1.0.2 EVP and HMAC names that 3.0 renamed or turned into macros. */
#include "crypto/shim/ShimDefinitions.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

/* The 3.0 headers define some of these names as macros; the shim defines the functions. */
#undef EVP_CIPHER_CTX_cleanup
#undef EVP_CIPHER_CTX_init
#undef EVP_CIPHER_CTX_flags
#undef EVP_CIPHER_CTX_iv_length
#undef EVP_CIPHER_CTX_key_length
#undef EVP_CIPHER_block_size
#undef EVP_CIPHER_flags
#undef EVP_CIPHER_iv_length
#undef EVP_CIPHER_key_length
#undef EVP_MD_CTX_cleanup
#undef EVP_MD_CTX_create
#undef EVP_MD_CTX_destroy
#undef EVP_MD_CTX_init
#undef EVP_MD_block_size
#undef EVP_MD_size
#undef EVP_MD_type
#undef EVP_PKEY_bits
#undef EVP_PKEY_id
#undef EVP_PKEY_size
#undef EVP_cleanup
#undef EVP_dss1
#undef EVP_ecdsa
#undef EVP_idea_cbc
#undef OPENSSL_add_all_algorithms_noconf
#undef OpenSSL_add_all_ciphers
#undef OpenSSL_add_all_digests
#undef HMAC_CTX_cleanup
#undef HMAC_CTX_init

KIV_SHIM_LEGACY(EVP_CIPHER_CTX_cleanup);
int EVP_CIPHER_CTX_cleanup(EVP_CIPHER_CTX *ctx) { return EVP_CIPHER_CTX_reset(ctx); }

KIV_SHIM_LEGACY(EVP_CIPHER_CTX_init);
void EVP_CIPHER_CTX_init(EVP_CIPHER_CTX *ctx) { EVP_CIPHER_CTX_reset(ctx); }

KIV_SHIM_LEGACY(EVP_CIPHER_CTX_flags);
unsigned long EVP_CIPHER_CTX_flags(const EVP_CIPHER_CTX *ctx)
{
    return EVP_CIPHER_get_flags(EVP_CIPHER_CTX_get0_cipher(ctx));
}

KIV_SHIM_RENAMED(EVP_CIPHER_CTX_iv_length, EVP_CIPHER_CTX_get_iv_length);
int EVP_CIPHER_CTX_iv_length(const EVP_CIPHER_CTX *ctx) { return EVP_CIPHER_CTX_get_iv_length(ctx); }

KIV_SHIM_RENAMED(EVP_CIPHER_CTX_key_length, EVP_CIPHER_CTX_get_key_length);
int EVP_CIPHER_CTX_key_length(const EVP_CIPHER_CTX *ctx) { return EVP_CIPHER_CTX_get_key_length(ctx); }

KIV_SHIM_RENAMED(EVP_CIPHER_block_size, EVP_CIPHER_get_block_size);
int EVP_CIPHER_block_size(const EVP_CIPHER *cipher) { return EVP_CIPHER_get_block_size(cipher); }

KIV_SHIM_RENAMED(EVP_CIPHER_flags, EVP_CIPHER_get_flags);
unsigned long EVP_CIPHER_flags(const EVP_CIPHER *cipher) { return EVP_CIPHER_get_flags(cipher); }

KIV_SHIM_RENAMED(EVP_CIPHER_iv_length, EVP_CIPHER_get_iv_length);
int EVP_CIPHER_iv_length(const EVP_CIPHER *cipher) { return EVP_CIPHER_get_iv_length(cipher); }

KIV_SHIM_RENAMED(EVP_CIPHER_key_length, EVP_CIPHER_get_key_length);
int EVP_CIPHER_key_length(const EVP_CIPHER *cipher) { return EVP_CIPHER_get_key_length(cipher); }

KIV_SHIM_LEGACY(EVP_MD_CTX_cleanup);
int EVP_MD_CTX_cleanup(EVP_MD_CTX *ctx) { return EVP_MD_CTX_reset(ctx); }

KIV_SHIM_LEGACY(EVP_MD_CTX_create);
EVP_MD_CTX *EVP_MD_CTX_create(void) { return EVP_MD_CTX_new(); }

KIV_SHIM_LEGACY(EVP_MD_CTX_destroy);
void EVP_MD_CTX_destroy(EVP_MD_CTX *ctx) { EVP_MD_CTX_free(ctx); }

KIV_SHIM_LEGACY(EVP_MD_CTX_init);
void EVP_MD_CTX_init(EVP_MD_CTX *ctx) { EVP_MD_CTX_reset(ctx); }

KIV_SHIM_RENAMED(EVP_MD_block_size, EVP_MD_get_block_size);
int EVP_MD_block_size(const EVP_MD *md) { return EVP_MD_get_block_size(md); }

KIV_SHIM_RENAMED(EVP_MD_size, EVP_MD_get_size);
int EVP_MD_size(const EVP_MD *md) { return EVP_MD_get_size(md); }

KIV_SHIM_RENAMED(EVP_MD_type, EVP_MD_get_type);
int EVP_MD_type(const EVP_MD *md) { return EVP_MD_get_type(md); }

KIV_SHIM_RENAMED(EVP_PKEY_bits, EVP_PKEY_get_bits);
int EVP_PKEY_bits(const EVP_PKEY *pkey) { return EVP_PKEY_get_bits(pkey); }

KIV_SHIM_RENAMED(EVP_PKEY_id, EVP_PKEY_get_id);
int EVP_PKEY_id(const EVP_PKEY *pkey) { return EVP_PKEY_get_id(pkey); }

KIV_SHIM_RENAMED(EVP_PKEY_size, EVP_PKEY_get_size);
int EVP_PKEY_size(const EVP_PKEY *pkey) { return EVP_PKEY_get_size(pkey); }

/* 3.0 frees its algorithm tables at exit by itself. */
KIV_SHIM_LEGACY(EVP_cleanup);
void EVP_cleanup(void) {}

/* 1.0.2's DSS1 and ECDSA digests were SHA-1 bound to a signature type; 3.0 uses SHA-1 for both. */
KIV_SHIM_LEGACY(EVP_dss1);
const EVP_MD *EVP_dss1(void) { return EVP_sha1(); }

KIV_SHIM_LEGACY(EVP_ecdsa);
const EVP_MD *EVP_ecdsa(void) { return EVP_sha1(); }

/* IDEA is not built into this libcrypto; the lookup gives null unless a provider offers it. */
KIV_SHIM_LEGACY(EVP_idea_cbc);
const EVP_CIPHER *EVP_idea_cbc(void) { return EVP_get_cipherbyname("IDEA-CBC"); }

KIV_SHIM_LEGACY(OPENSSL_add_all_algorithms_noconf);
void OPENSSL_add_all_algorithms_noconf(void)
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, NULL);
}

KIV_SHIM_LEGACY(OpenSSL_add_all_ciphers);
void OpenSSL_add_all_ciphers(void) { OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS, NULL); }

KIV_SHIM_LEGACY(OpenSSL_add_all_digests);
void OpenSSL_add_all_digests(void) { OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, NULL); }

KIV_SHIM_LEGACY(HMAC_CTX_cleanup);
void HMAC_CTX_cleanup(HMAC_CTX *ctx) { HMAC_CTX_reset(ctx); }

KIV_SHIM_LEGACY(HMAC_CTX_init);
void HMAC_CTX_init(HMAC_CTX *ctx) { HMAC_CTX_reset(ctx); }
