/* The library-wide 1.0.2 names: string helpers, start-up and clean-up, error records, version. */
#include "crypto/shim/ShimDefinitions.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

/* The 3.0 headers define some of these names as macros; the shim defines the functions. */
#undef BUF_memdup
#undef BUF_strdup
#undef BUF_strndup
#undef BUF_strlcat
#undef CONF_modules_free
#undef ENGINE_cleanup
#undef ERR_free_strings
#undef OBJ_cleanup
#undef ERR_load_crypto_strings
#undef ERR_put_error
#undef OpenSSLDie
#undef RAND_egd
#undef SSLeay
#undef SSLeay_version

KIV_SHIM_LEGACY(BUF_memdup);
void *BUF_memdup(const void *data, size_t size) { return CRYPTO_memdup(data, size, __FILE__, __LINE__); }

KIV_SHIM_LEGACY(BUF_strdup);
char *BUF_strdup(const char *str) { return CRYPTO_strdup(str, __FILE__, __LINE__); }

KIV_SHIM_LEGACY(BUF_strndup);
char *BUF_strndup(const char *str, size_t size) { return CRYPTO_strndup(str, size, __FILE__, __LINE__); }

KIV_SHIM_LEGACY(BUF_strlcat);
size_t BUF_strlcat(char *dst, const char *src, size_t size) { return OPENSSL_strlcat(dst, src, size); }

/* 3.0 frees these tables itself at exit. */
KIV_SHIM_LEGACY(CONF_modules_free);
void CONF_modules_free(void) {}

KIV_SHIM_LEGACY(ENGINE_cleanup);
void ENGINE_cleanup(void) {}

KIV_SHIM_LEGACY(ERR_free_strings);
void ERR_free_strings(void) {}

KIV_SHIM_LEGACY(OBJ_cleanup);
void OBJ_cleanup(void) {}

KIV_SHIM_LEGACY(ERR_load_crypto_strings);
void ERR_load_crypto_strings(void) { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, NULL); }

/* 3.0 has no function codes; the record keeps library, reason and place. */
KIV_SHIM_LEGACY(ERR_put_error);
void ERR_put_error(int lib, int func, int reason, const char *file, int line)
{
    (void)func;
    ERR_new();
    ERR_set_debug(file, line, NULL);
    ERR_set_error(lib, reason, NULL);
}

KIV_SHIM_LEGACY(OpenSSLDie);
void OpenSSLDie(const char *file, int line, const char *assertion) { OPENSSL_die(assertion, file, line); }

/* No entropy-gathering daemon is supported: report failure as 1.0.2 did without one. */
KIV_SHIM_LEGACY(RAND_egd);
int RAND_egd(const char *path)
{
    (void)path;
    return -1;
}

KIV_SHIM_RENAMED(SSLeay, OpenSSL_version_num);
unsigned long SSLeay(void) { return OpenSSL_version_num(); }

KIV_SHIM_RENAMED(SSLeay_version, OpenSSL_version);
const char *SSLeay_version(int type) { return OpenSSL_version(type); }
