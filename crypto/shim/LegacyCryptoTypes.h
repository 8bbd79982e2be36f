/*
 * Types of the libcrypto names that the 3.0 headers no longer declare as functions (removed calls and
 * function-like compatibility macros). The crypto shim libraries define these names; the loader in the
 * program reaches them through pointers of these types. C and C++ both include this header, so the shim's
 * definitions and the program's calls agree on one signature.
 */
#pragma once

#include <stddef.h>

#include <openssl/aes.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509_vfy.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The priority queue of the 1.0.2 library (DTLS's queue), gone from 3.0's public interface. */
typedef struct KIV_pitem_st {
    unsigned char priority[8]; /* 64-bit value in big-endian encoding */
    void *data;
    struct KIV_pitem_st *next;
} pitem;
typedef struct KIV_pitem_st *piterator;
typedef struct KIV_pqueue_st *pqueue;

/* The decoding context of the 1.0.2 ASN.1 helper macros. */
typedef struct KIV_asn1_const_ctx_st {
    const unsigned char *p;   /* work pointer */
    int eos;                  /* end of sequence read for indefinite encoding */
    int error;                /* error code to use when returning an error */
    int inf;                  /* constructed if 0x20, indefinite is 0x21 */
    int tag;                  /* tag from last 'get object' */
    int xclass;               /* class from last 'get object' */
    long slen;                /* length of last 'get object' */
    const unsigned char *max; /* largest value of p allowed */
    const unsigned char *q;   /* temporary variable */
    const unsigned char **pp; /* variable */
    int line;                 /* used in error processing */
} ASN1_const_CTX;

typedef struct OPENSSL_dir_context_st OPENSSL_DIR_CTX;

typedef void KIVCryptoLockingCallback(int mode, int type, const char *file, int line);
typedef unsigned long KIVCryptoIdCallback(void);

typedef void (*KIVCryptoType_AES_ctr128_encrypt)(const unsigned char *in, unsigned char *out, size_t length,
                                                 const AES_KEY *key, unsigned char ivec[AES_BLOCK_SIZE],
                                                 unsigned char ecount_buf[AES_BLOCK_SIZE], unsigned int *num);
typedef void *(*KIVCryptoType_BUF_memdup)(const void *data, size_t size);
typedef char *(*KIVCryptoType_BUF_strdup)(const char *str);
typedef size_t (*KIVCryptoType_BUF_strlcat)(char *dst, const char *src, size_t size);
typedef char *(*KIVCryptoType_BUF_strndup)(const char *str, size_t size);
typedef void (*KIVCryptoType_CONF_modules_free)(void);
typedef int (*KIVCryptoType_CRYPTO_add_lock)(int *pointer, int amount, int type, const char *file, int line);
typedef void (*KIVCryptoType_CRYPTO_cleanup_all_ex_data)(void);
typedef KIVCryptoIdCallback *(*KIVCryptoType_CRYPTO_get_id_callback)(void);
typedef KIVCryptoLockingCallback *(*KIVCryptoType_CRYPTO_get_locking_callback)(void);
typedef void (*KIVCryptoType_CRYPTO_lock)(int mode, int type, const char *file, int line);
typedef int (*KIVCryptoType_CRYPTO_mem_ctrl)(int mode);
typedef int (*KIVCryptoType_CRYPTO_num_locks)(void);
typedef void (*KIVCryptoType_CRYPTO_set_id_callback)(KIVCryptoIdCallback *func);
typedef void (*KIVCryptoType_CRYPTO_set_locking_callback)(KIVCryptoLockingCallback *func);
typedef void (*KIVCryptoType_ENGINE_cleanup)(void);
typedef void (*KIVCryptoType_ERR_free_strings)(void);
typedef void (*KIVCryptoType_ERR_load_crypto_strings)(void);
typedef void (*KIVCryptoType_ERR_put_error)(int lib, int func, int reason, const char *file, int line);
typedef int (*KIVCryptoType_EVP_CIPHER_CTX_cleanup)(EVP_CIPHER_CTX *ctx);
typedef unsigned long (*KIVCryptoType_EVP_CIPHER_CTX_flags)(const EVP_CIPHER_CTX *ctx);
typedef void (*KIVCryptoType_EVP_CIPHER_CTX_init)(EVP_CIPHER_CTX *ctx);
typedef int (*KIVCryptoType_EVP_MD_CTX_cleanup)(EVP_MD_CTX *ctx);
typedef EVP_MD_CTX *(*KIVCryptoType_EVP_MD_CTX_create)(void);
typedef void (*KIVCryptoType_EVP_MD_CTX_destroy)(EVP_MD_CTX *ctx);
typedef void (*KIVCryptoType_EVP_MD_CTX_init)(EVP_MD_CTX *ctx);
typedef void (*KIVCryptoType_EVP_cleanup)(void);
typedef const EVP_MD *(*KIVCryptoType_EVP_dss1)(void);
typedef const EVP_MD *(*KIVCryptoType_EVP_ecdsa)(void);
typedef const EVP_CIPHER *(*KIVCryptoType_EVP_idea_cbc)(void);
typedef int (*KIVCryptoType_FIPS_mode)(void);
typedef int (*KIVCryptoType_FIPS_mode_set)(int on);
typedef void (*KIVCryptoType_HMAC_CTX_cleanup)(HMAC_CTX *ctx);
typedef void (*KIVCryptoType_HMAC_CTX_init)(HMAC_CTX *ctx);
typedef void (*KIVCryptoType_OBJ_cleanup)(void);
typedef int (*KIVCryptoType_OPENSSL_DIR_end)(OPENSSL_DIR_CTX **ctx);
typedef const char *(*KIVCryptoType_OPENSSL_DIR_read)(OPENSSL_DIR_CTX **ctx, const char *directory);
typedef void (*KIVCryptoType_OPENSSL_add_all_algorithms_noconf)(void);
typedef void (*KIVCryptoType_OpenSSLDie)(const char *file, int line, const char *assertion);
typedef void (*KIVCryptoType_OpenSSL_add_all_ciphers)(void);
typedef void (*KIVCryptoType_OpenSSL_add_all_digests)(void);
typedef int (*KIVCryptoType_RAND_egd)(const char *path);
typedef int (*KIVCryptoType_X509_STORE_CTX_get_ex_new_index)(long argl, void *argp, CRYPTO_EX_new *new_func,
                                                            CRYPTO_EX_dup *dup_func, CRYPTO_EX_free *free_func);
typedef int (*KIVCryptoType_asn1_GetSequence)(ASN1_const_CTX *c, long *length);
typedef void (*KIVCryptoType_asn1_add_error)(const unsigned char *address, int offset);
typedef int (*KIVCryptoType_asn1_const_Finish)(ASN1_const_CTX *c);
typedef OPENSSL_STACK *(*KIVCryptoType_d2i_ASN1_SET)(OPENSSL_STACK **a, const unsigned char **pp, long length,
                                                     d2i_of_void *d2i, void (*free_func)(void *), int ex_tag,
                                                     int ex_class);
typedef int (*KIVCryptoType_i2d_ASN1_SET)(OPENSSL_STACK *a, unsigned char **pp, i2d_of_void *i2d, int ex_tag,
                                          int ex_class, int is_set);
typedef void (*KIVCryptoType_pitem_free)(pitem *item);
typedef pitem *(*KIVCryptoType_pitem_new)(unsigned char *prio64be, void *data);
typedef pitem *(*KIVCryptoType_pqueue_find)(pqueue pq, unsigned char *prio64be);
typedef void (*KIVCryptoType_pqueue_free)(pqueue pq);
typedef pitem *(*KIVCryptoType_pqueue_insert)(pqueue pq, pitem *item);
typedef pitem *(*KIVCryptoType_pqueue_iterator)(pqueue pq);
typedef pqueue (*KIVCryptoType_pqueue_new)(void);
typedef pitem *(*KIVCryptoType_pqueue_next)(piterator *iter);
typedef pitem *(*KIVCryptoType_pqueue_peek)(pqueue pq);
typedef pitem *(*KIVCryptoType_pqueue_pop)(pqueue pq);
typedef int (*KIVCryptoType_pqueue_size)(pqueue pq);

#ifdef __cplusplus
}
#endif
