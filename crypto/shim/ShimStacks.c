/* The 1.0.2 stack and hash-table names, forwarded to their OPENSSL_ forms. */
#include "crypto/shim/ShimDefinitions.h"

#include <openssl/lhash.h>
#include <openssl/stack.h>

/* The 3.0 headers define some of these names as macros; the shim defines the functions. */
#undef sk_num
#undef sk_value
#undef sk_set
#undef sk_new
#undef sk_new_null
#undef sk_free
#undef sk_pop_free
#undef sk_delete_ptr
#undef sk_find
#undef sk_push
#undef sk_unshift
#undef sk_shift
#undef sk_pop
#undef sk_zero
#undef sk_set_cmp_func
#undef sk_dup
#undef sk_sort
#undef lh_new
#undef lh_free
#undef lh_insert
#undef lh_delete
#undef lh_retrieve
#undef lh_doall_arg
#undef lh_num_items

KIV_SHIM_RENAMED(sk_num, OPENSSL_sk_num);
int sk_num(const OPENSSL_STACK *st) { return OPENSSL_sk_num(st); }

#if !KIV_SHIM_OMITTED_IN_FIXTURE
KIV_SHIM_RENAMED(sk_value, OPENSSL_sk_value);
void *sk_value(const OPENSSL_STACK *st, int i) { return OPENSSL_sk_value(st, i); }
#endif

KIV_SHIM_RENAMED(sk_set, OPENSSL_sk_set);
void *sk_set(OPENSSL_STACK *st, int i, const void *data) { return OPENSSL_sk_set(st, i, data); }

KIV_SHIM_RENAMED(sk_new, OPENSSL_sk_new);
OPENSSL_STACK *sk_new(OPENSSL_sk_compfunc cmp) { return OPENSSL_sk_new(cmp); }

KIV_SHIM_RENAMED(sk_new_null, OPENSSL_sk_new_null);
OPENSSL_STACK *sk_new_null(void) { return OPENSSL_sk_new_null(); }

KIV_SHIM_RENAMED(sk_free, OPENSSL_sk_free);
void sk_free(OPENSSL_STACK *st) { OPENSSL_sk_free(st); }

KIV_SHIM_RENAMED(sk_pop_free, OPENSSL_sk_pop_free);
void sk_pop_free(OPENSSL_STACK *st, void (*func)(void *)) { OPENSSL_sk_pop_free(st, func); }

KIV_SHIM_RENAMED(sk_delete_ptr, OPENSSL_sk_delete_ptr);
void *sk_delete_ptr(OPENSSL_STACK *st, const void *p) { return OPENSSL_sk_delete_ptr(st, p); }

KIV_SHIM_RENAMED(sk_find, OPENSSL_sk_find);
int sk_find(OPENSSL_STACK *st, const void *data) { return OPENSSL_sk_find(st, data); }

KIV_SHIM_RENAMED(sk_push, OPENSSL_sk_push);
int sk_push(OPENSSL_STACK *st, const void *data) { return OPENSSL_sk_push(st, data); }

KIV_SHIM_RENAMED(sk_unshift, OPENSSL_sk_unshift);
int sk_unshift(OPENSSL_STACK *st, const void *data) { return OPENSSL_sk_unshift(st, data); }

KIV_SHIM_RENAMED(sk_shift, OPENSSL_sk_shift);
void *sk_shift(OPENSSL_STACK *st) { return OPENSSL_sk_shift(st); }

KIV_SHIM_RENAMED(sk_pop, OPENSSL_sk_pop);
void *sk_pop(OPENSSL_STACK *st) { return OPENSSL_sk_pop(st); }

KIV_SHIM_RENAMED(sk_zero, OPENSSL_sk_zero);
void sk_zero(OPENSSL_STACK *st) { OPENSSL_sk_zero(st); }

KIV_SHIM_RENAMED(sk_set_cmp_func, OPENSSL_sk_set_cmp_func);
OPENSSL_sk_compfunc sk_set_cmp_func(OPENSSL_STACK *st, OPENSSL_sk_compfunc cmp)
{
    return OPENSSL_sk_set_cmp_func(st, cmp);
}

KIV_SHIM_RENAMED(sk_dup, OPENSSL_sk_dup);
OPENSSL_STACK *sk_dup(const OPENSSL_STACK *st) { return OPENSSL_sk_dup(st); }

KIV_SHIM_RENAMED(sk_sort, OPENSSL_sk_sort);
void sk_sort(OPENSSL_STACK *st) { OPENSSL_sk_sort(st); }

KIV_SHIM_RENAMED(lh_new, OPENSSL_LH_new);
OPENSSL_LHASH *lh_new(OPENSSL_LH_HASHFUNC h, OPENSSL_LH_COMPFUNC c) { return OPENSSL_LH_new(h, c); }

KIV_SHIM_RENAMED(lh_free, OPENSSL_LH_free);
void lh_free(OPENSSL_LHASH *lh) { OPENSSL_LH_free(lh); }

KIV_SHIM_RENAMED(lh_insert, OPENSSL_LH_insert);
void *lh_insert(OPENSSL_LHASH *lh, void *data) { return OPENSSL_LH_insert(lh, data); }

KIV_SHIM_RENAMED(lh_delete, OPENSSL_LH_delete);
void *lh_delete(OPENSSL_LHASH *lh, const void *data) { return OPENSSL_LH_delete(lh, data); }

KIV_SHIM_RENAMED(lh_retrieve, OPENSSL_LH_retrieve);
void *lh_retrieve(OPENSSL_LHASH *lh, const void *data) { return OPENSSL_LH_retrieve(lh, data); }

KIV_SHIM_RENAMED(lh_doall_arg, OPENSSL_LH_doall_arg);
void lh_doall_arg(OPENSSL_LHASH *lh, OPENSSL_LH_DOALL_FUNCARG func, void *arg)
{
    OPENSSL_LH_doall_arg(lh, func, arg);
}

KIV_SHIM_RENAMED(lh_num_items, OPENSSL_LH_num_items);
unsigned long lh_num_items(const OPENSSL_LHASH *lh) { return OPENSSL_LH_num_items(lh); }
