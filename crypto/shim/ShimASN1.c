/*
 * The 1.0.2 ASN.1 helpers behind its decoding macros, and the SET OF codecs over untyped stacks, written
 * over 3.0's ASN1_get_object and ASN1_put_object.
 */
#include "crypto/shim/ShimDefinitions.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/stack.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The 3.0 headers define some of these names as macros; the shim defines the functions. */
#undef asn1_add_error
#undef asn1_GetSequence
#undef asn1_const_Finish
#undef i2d_ASN1_SET
#undef d2i_ASN1_SET

/* The 1.0.2 error reasons of these helpers (ERR_R_* values of that library). */
enum {
    KIV_ERR_R_BAD_GET_ASN1_OBJECT_CALL = 60,
    KIV_ERR_R_EXPECTING_AN_ASN1_SEQUENCE = 61,
    KIV_ERR_R_ASN1_LENGTH_MISMATCH = 62,
    KIV_ERR_R_MISSING_ASN1_EOS = 63
};

KIV_SHIM_LEGACY(asn1_add_error);
/* The text is attached to the newest error in the queue, so the error must be raised before this
   call. */
void asn1_add_error(const unsigned char *address, int offset)
{
    char text[32];
    (void)address;
    snprintf(text, sizeof text, "%d", offset);
    ERR_add_error_data(2, "offset=", text);
}

KIV_SHIM_LEGACY(asn1_GetSequence);
/* Steps over a SEQUENCE header and leaves the bytes after it in *length and the content's length
   in c->slen. With *length 10 and a header 30 08, both become 8. A failure puts its reason in
   c->error. */
int asn1_GetSequence(ASN1_const_CTX *c, long *length)
{
    const unsigned char *start = c->p;
    c->inf = ASN1_get_object(&c->p, &c->slen, &c->tag, &c->xclass, *length);
    if (c->inf & 0x80) {
        c->error = KIV_ERR_R_BAD_GET_ASN1_OBJECT_CALL;
        return 0;
    }
    if (c->tag != V_ASN1_SEQUENCE) {
        c->error = KIV_ERR_R_EXPECTING_AN_ASN1_SEQUENCE;
        return 0;
    }
    *length -= (long)(c->p - start);
    if (c->max != NULL && *length < 0) {
        c->error = KIV_ERR_R_ASN1_LENGTH_MISMATCH;
        return 0;
    }
    /* An indefinite header carries no length, so everything left of the input serves as the limit. */
    if (c->inf == (1 | V_ASN1_CONSTRUCTED))
        c->slen = *length;
    c->eos = 0;
    return 1;
}

KIV_SHIM_LEGACY(asn1_const_Finish);
/* Expects the caller to have taken each element's size off c->slen. A definite sequence of 8 bytes
   with elements of 3 and 5 ends at 0 and passes; a remainder of 5 is a mismatch. An indefinite one
   may have bytes left, but needs its end-of-contents mark unless c->eos says it was read. */
int asn1_const_Finish(ASN1_const_CTX *c)
{
    if (c->inf == (1 | V_ASN1_CONSTRUCTED) && !c->eos) {
        if (!ASN1_const_check_infinite_end(&c->p, c->slen)) {
            c->error = KIV_ERR_R_MISSING_ASN1_EOS;
            return 0;
        }
    }
    if ((c->slen != 0 && !(c->inf & 1)) || (c->slen < 0 && (c->inf & 1))) {
        c->error = KIV_ERR_R_ASN1_LENGTH_MISMATCH;
        return 0;
    }
    return 1;
}

/* Points into the output buffer and owns nothing, so that buffer must stay unchanged until the
   sorted copy is complete. */
typedef struct {
    unsigned char *data;
    int size;
} EncodedElement;

/* DER orders the elements of a SET OF by their encodings. */
static int CompareEncodings(const void *left, const void *right)
{
    const EncodedElement *a = (const EncodedElement *)left;
    const EncodedElement *b = (const EncodedElement *)right;
    /* 02 01 05 sorts before 02 02 01 00, as the second byte decides. When one encoding begins with
       the whole of the other, the shorter comes first. */
    int common = a->size < b->size ? a->size : b->size;
    int order = memcmp(a->data, b->data, (size_t)common);
    return order != 0 ? order : a->size - b->size;
}

KIV_SHIM_LEGACY(i2d_ASN1_SET);
/* With a null pp it only returns the size, which is the room the caller's buffer needs in the
   second call. *pp moves past the encoding on success only. */
int i2d_ASN1_SET(OPENSSL_STACK *a, unsigned char **pp, i2d_of_void *i2d, int ex_tag, int ex_class, int is_set)
{
    if (a == NULL)
        return 0;
    int count = OPENSSL_sk_num(a);
    int contentSize = 0;
    for (int i = 0; i < count; i++) {
        int size = i2d(OPENSSL_sk_value(a, i), NULL);
        /* Comparing with the room left, not with the sum, keeps the addition below from
           overflowing an int. */
        if (size < 0 || size > 0x7FFFFFFF - contentSize)
            return 0;
        contentSize += size;
    }
    /* The total includes the header: 300 content bytes under tag 1 need A1 82 01 2C, so 304 in
       all. */
    int total = ASN1_object_size(1, contentSize, ex_tag);
    if (pp == NULL || total <= 0)
        return total;

    unsigned char *p = *pp;
    ASN1_put_object(&p, 1, contentSize, ex_tag, ex_class);
    if (!is_set || count < 2) {
        for (int i = 0; i < count; i++)
            i2d(OPENSSL_sk_value(a, i), &p);
        *pp = p;
        return total;
    }

    EncodedElement *elements = (EncodedElement *)malloc(sizeof(EncodedElement) * (size_t)count);
    /* The elements already lie in the output, so writing them there in sorted order would
       overwrite ones not yet moved; they are gathered here first. */
    unsigned char *sorted = (unsigned char *)malloc((size_t)contentSize);
    if (elements == NULL || sorted == NULL) {
        free(elements);
        free(sorted);
        ERR_raise(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    unsigned char *content = p;
    for (int i = 0; i < count; i++) {
        elements[i].data = p;
        i2d(OPENSSL_sk_value(a, i), &p);
        elements[i].size = (int)(p - elements[i].data);
    }
    qsort(elements, (size_t)count, sizeof(EncodedElement), CompareEncodings);
    unsigned char *out = sorted;
    for (int i = 0; i < count; i++) {
        memcpy(out, elements[i].data, (size_t)elements[i].size);
        out += elements[i].size;
    }
    memcpy(content, sorted, (size_t)contentSize);
    free(elements);
    free(sorted);
    *pp = p;
    return total;
}

KIV_SHIM_LEGACY(d2i_ASN1_SET);
/* Appends to the caller's stack if there is one, otherwise makes a new one. On failure *pp stays
   where it was, but elements already added to a caller's stack remain in it. */
OPENSSL_STACK *d2i_ASN1_SET(OPENSSL_STACK **a, const unsigned char **pp, long length, d2i_of_void *d2i,
                            void (*free_func)(void *), int ex_tag, int ex_class)
{
    OPENSSL_STACK *ret = (a != NULL && *a != NULL) ? *a : OPENSSL_sk_new_null();
    if (ret == NULL) {
        ERR_raise(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return NULL;
    }

    const unsigned char *p = *pp;
    const unsigned char *end = p + length;
    long contentLength = 0;
    int tag = 0;
    int xclass = 0;
    int inf = ASN1_get_object(&p, &contentLength, &tag, &xclass, length);
    if (inf & 0x80)
        goto err;
    if (xclass != ex_class) {
        ERR_raise(ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER);
        goto err;
    }
    if (tag != ex_tag) {
        ERR_raise(ERR_LIB_ASN1, ASN1_R_WRONG_TAG);
        goto err;
    }
    if (inf == (V_ASN1_CONSTRUCTED | 1))
        contentLength = (long)(end - p); /* indefinite: the elements run up to the end-of-contents */
    else if (contentLength > (long)(end - p)) {
        ERR_raise(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
        goto err;
    }

    const unsigned char *contentEnd = p + contentLength;
    /* A definite length ends the set by itself; an indefinite one must show its end-of-contents
       mark before the input runs out. */
    int sawEnd = !(inf & 1);
    while (p < contentEnd) {
        if ((inf & 1) && ASN1_const_check_infinite_end(&p, (long)(contentEnd - p))) {
            sawEnd = 1;
            break;
        }
        const unsigned char *elementStart = p;
        void *element = d2i(NULL, &p, (long)(contentEnd - p));
        if (element == NULL) {
            ERR_raise(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
            /* The offset counts from the set's first byte: after a 2-byte header and a 3-byte
               element, a bad second element is reported at 5. */
            asn1_add_error(*pp, (int)(elementStart - *pp));
            goto err;
        }
        if (!OPENSSL_sk_push(ret, element)) {
            /* The element did not get into the stack, so the cleanup at err would miss it. */
            if (free_func != NULL)
                free_func(element);
            goto err;
        }
    }
    if (!sawEnd) {
        ERR_raise(ERR_LIB_ASN1, ASN1_R_MISSING_EOC);
        goto err;
    }
    if (a != NULL)
        *a = ret;
    *pp = p;
    return ret;

err:
    /* Only a stack made here is freed; the caller's own is left to the caller. Without free_func
       the stack goes but its elements are not freed. */
    if (a == NULL || *a != ret) {
        if (free_func != NULL)
            OPENSSL_sk_pop_free(ret, free_func);
        else
            OPENSSL_sk_free(ret);
    }
    return NULL;
}
