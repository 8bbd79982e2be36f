/*
 * The 1.0.2 locking, thread-id and clean-up calls. 3.0 locks internally and frees its own tables, so the
 * callbacks are accepted and never called, and the clean-up calls do nothing.
 */
#include "crypto/shim/ShimDefinitions.h"

/* The 3.0 headers define some of these names as macros; the shim defines the functions. */
#undef CRYPTO_num_locks
#undef CRYPTO_set_locking_callback
#undef CRYPTO_get_locking_callback
#undef CRYPTO_set_id_callback
#undef CRYPTO_get_id_callback
#undef CRYPTO_lock
#undef CRYPTO_add_lock
#undef CRYPTO_cleanup_all_ex_data
#undef CRYPTO_mem_ctrl

#if !KIV_SHIM_OMITTED_IN_FIXTURE
KIV_SHIM_LEGACY(CRYPTO_num_locks);
int CRYPTO_num_locks(void) { return 1; }
#endif

KIV_SHIM_LEGACY(CRYPTO_set_locking_callback);
void CRYPTO_set_locking_callback(KIVCryptoLockingCallback *func) { (void)func; }

KIV_SHIM_LEGACY(CRYPTO_get_locking_callback);
KIVCryptoLockingCallback *CRYPTO_get_locking_callback(void) { return NULL; }

KIV_SHIM_LEGACY(CRYPTO_set_id_callback);
void CRYPTO_set_id_callback(KIVCryptoIdCallback *func) { (void)func; }

KIV_SHIM_LEGACY(CRYPTO_get_id_callback);
KIVCryptoIdCallback *CRYPTO_get_id_callback(void) { return NULL; }

KIV_SHIM_LEGACY(CRYPTO_lock);
void CRYPTO_lock(int mode, int type, const char *file, int line)
{
    (void)mode;
    (void)type;
    (void)file;
    (void)line;
}

/* The reference counts this guarded in 1.0.2 are atomic in 3.0; keep the call atomic too. */
KIV_SHIM_LEGACY(CRYPTO_add_lock);
int CRYPTO_add_lock(int *pointer, int amount, int type, const char *file, int line)
{
    (void)type;
    (void)file;
    (void)line;
    return __atomic_add_fetch(pointer, amount, __ATOMIC_SEQ_CST);
}

KIV_SHIM_LEGACY(CRYPTO_cleanup_all_ex_data);
void CRYPTO_cleanup_all_ex_data(void) {}

/* Memory debugging is not built into 3.0 here: report failure as 3.0's stub does. */
KIV_SHIM_LEGACY(CRYPTO_mem_ctrl);
int CRYPTO_mem_ctrl(int mode)
{
    (void)mode;
    return -1;
}
