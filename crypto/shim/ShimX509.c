/* The 1.0.2 X.509 setters and store-context calls that 3.0 renamed, and AES in counter mode. */
#include "crypto/shim/ShimDefinitions.h"

#include <openssl/aes.h>
#include <openssl/modes.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

/* The 3.0 headers define some of these names as macros; the shim defines the functions. */
#undef X509_CRL_set_lastUpdate
#undef X509_set_notAfter
#undef X509_set_notBefore
#undef X509_STORE_CTX_get_chain
#undef X509_STORE_CTX_get_ex_new_index
#undef AES_ctr128_encrypt

KIV_SHIM_RENAMED(X509_CRL_set_lastUpdate, X509_CRL_set1_lastUpdate);
int X509_CRL_set_lastUpdate(X509_CRL *crl, const ASN1_TIME *tm) { return X509_CRL_set1_lastUpdate(crl, tm); }

KIV_SHIM_RENAMED(X509_set_notAfter, X509_set1_notAfter);
int X509_set_notAfter(X509 *x, const ASN1_TIME *tm) { return X509_set1_notAfter(x, tm); }

KIV_SHIM_RENAMED(X509_set_notBefore, X509_set1_notBefore);
int X509_set_notBefore(X509 *x, const ASN1_TIME *tm) { return X509_set1_notBefore(x, tm); }

KIV_SHIM_RENAMED(X509_STORE_CTX_get_chain, X509_STORE_CTX_get0_chain);
STACK_OF(X509) *X509_STORE_CTX_get_chain(const X509_STORE_CTX *ctx) { return X509_STORE_CTX_get0_chain(ctx); }

KIV_SHIM_LEGACY(X509_STORE_CTX_get_ex_new_index);
int X509_STORE_CTX_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                                    CRYPTO_EX_free *free_func)
{
    return CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_X509_STORE_CTX, argl, argp, new_func, dup_func, free_func);
}

KIV_SHIM_LEGACY(AES_ctr128_encrypt);
void AES_ctr128_encrypt(const unsigned char *in, unsigned char *out, size_t length, const AES_KEY *key,
                        unsigned char ivec[AES_BLOCK_SIZE], unsigned char ecount_buf[AES_BLOCK_SIZE],
                        unsigned int *num)
{
    CRYPTO_ctr128_encrypt(in, out, length, key, ivec, ecount_buf, num, (block128_f)AES_encrypt);
}
