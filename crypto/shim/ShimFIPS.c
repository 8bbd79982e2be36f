/*
 * FIPS_mode and FIPS_mode_set over 3.0's "fips" provider: enabling loads the provider into the default
 * library context and makes "fips=yes" the default property; disabling clears the property. When the
 * provider cannot be loaded, enabling fails with the provider loader's errors queued.
 */
#include "crypto/shim/ShimDefinitions.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

/* The 3.0 headers define some of these names as macros; the shim defines the functions. */
#undef FIPS_mode
#undef FIPS_mode_set

#ifdef KIV_SHIM_FIXTURE_FAKE_FIPS

/*
 * Test fixture only: a FIPS switch that succeeds, standing in for a machine with the provider. The
 * environment variable KIV_FAKE_FIPS_FAILURE makes enabling fail instead: "tolerated" with the error code
 * 0x72 queued, "refused" with another error.
 */
#include <openssl/err.h>
#include <stdlib.h>
#include <string.h>

static int fakeFipsMode;

KIV_SHIM_LEGACY(FIPS_mode);
int FIPS_mode(void) { return fakeFipsMode; }

KIV_SHIM_LEGACY(FIPS_mode_set);
int FIPS_mode_set(int on)
{
    const char *failure = getenv("KIV_FAKE_FIPS_FAILURE");
    if (on && failure != NULL && strcmp(failure, "tolerated") == 0) {
        ERR_new();
        ERR_set_debug(__FILE__, __LINE__, NULL);
        ERR_set_error(0, 0x72, NULL);
        return 0;
    }
    if (on && failure != NULL && strcmp(failure, "refused") == 0) {
        ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
        return 0;
    }
    fakeFipsMode = on != 0;
    return 1;
}

#else

KIV_SHIM_LEGACY(FIPS_mode);
int FIPS_mode(void) { return EVP_default_properties_is_fips_enabled(NULL); }

KIV_SHIM_LEGACY(FIPS_mode_set);
int FIPS_mode_set(int on)
{
    if (!on)
        return EVP_default_properties_enable_fips(NULL, 0);
    if (OSSL_PROVIDER_load(NULL, "fips") == NULL)
        return 0;
    /* The base provider supplies the encoders and decoders that the fips provider lacks. */
    if (OSSL_PROVIDER_load(NULL, "base") == NULL)
        return 0;
    return EVP_default_properties_enable_fips(NULL, 1);
}

#endif
