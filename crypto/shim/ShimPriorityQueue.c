/*
 * The priority queue of the 1.0.2 library: items ordered by their 64-bit big-endian priority, lowest first,
 * in a singly linked list. 3.0 keeps no public equivalent, so the shim carries its own.
 */
#include "crypto/shim/ShimDefinitions.h"

#include <openssl/crypto.h>

#include <string.h>

/* The 3.0 headers define some of these names as macros; the shim defines the functions. */
#undef pitem_new
#undef pitem_free
#undef pqueue_new
#undef pqueue_free
#undef pqueue_insert
#undef pqueue_peek
#undef pqueue_pop
#undef pqueue_find
#undef pqueue_iterator
#undef pqueue_next
#undef pqueue_size

struct KIV_pqueue_st {
    pitem *items;
    int count;
};

KIV_SHIM_LEGACY(pitem_new);
pitem *pitem_new(unsigned char *prio64be, void *data)
{
    pitem *item = (pitem *)OPENSSL_malloc(sizeof(pitem));
    if (item == NULL)
        return NULL;
    memcpy(item->priority, prio64be, sizeof(item->priority));
    item->data = data;
    item->next = NULL;
    return item;
}

KIV_SHIM_LEGACY(pitem_free);
void pitem_free(pitem *item) { OPENSSL_free(item); }

KIV_SHIM_LEGACY(pqueue_new);
pqueue pqueue_new(void) { return (pqueue)OPENSSL_zalloc(sizeof(struct KIV_pqueue_st)); }

KIV_SHIM_LEGACY(pqueue_free);
void pqueue_free(pqueue pq) { OPENSSL_free(pq); }

/* Inserts in priority order; an item whose priority is already queued is refused (null). */
KIV_SHIM_LEGACY(pqueue_insert);
pitem *pqueue_insert(pqueue pq, pitem *item)
{
    pitem **link = &pq->items;
    while (*link != NULL) {
        int order = memcmp((*link)->priority, item->priority, sizeof(item->priority));
        if (order == 0)
            return NULL;
        if (order > 0)
            break;
        link = &(*link)->next;
    }
    item->next = *link;
    *link = item;
    pq->count++;
    return item;
}

KIV_SHIM_LEGACY(pqueue_peek);
pitem *pqueue_peek(pqueue pq) { return pq->items; }

KIV_SHIM_LEGACY(pqueue_pop);
pitem *pqueue_pop(pqueue pq)
{
    pitem *item = pq->items;
    if (item != NULL) {
        pq->items = item->next;
        item->next = NULL;
        pq->count--;
    }
    return item;
}

KIV_SHIM_LEGACY(pqueue_find);
pitem *pqueue_find(pqueue pq, unsigned char *prio64be)
{
    for (pitem *item = pq->items; item != NULL; item = item->next)
        if (memcmp(item->priority, prio64be, sizeof(item->priority)) == 0)
            return item;
    return NULL;
}

KIV_SHIM_LEGACY(pqueue_iterator);
pitem *pqueue_iterator(pqueue pq) { return pq->items; }

KIV_SHIM_LEGACY(pqueue_next);
pitem *pqueue_next(piterator *iter)
{
    if (iter == NULL || *iter == NULL)
        return NULL;
    pitem *item = *iter;
    *iter = item->next;
    return item;
}

KIV_SHIM_LEGACY(pqueue_size);
int pqueue_size(pqueue pq) { return pq->count; }
