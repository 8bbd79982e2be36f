/*
 * Helpers for the sources of the crypto shim libraries. Each definition first declares its name with the
 * type the program calls it through, so a definition that drifts from that type fails to compile.
 */
#pragma once

#include "crypto/shim/LegacyCryptoTypes.h"

/* A name the 3.0 headers do not declare: its type comes from LegacyCryptoTypes.h. */
#define KIV_SHIM_LEGACY(name) __typeof__(*(KIVCryptoType_##name)0) name

/* A name the 3.0 headers map to a new function by an object-like macro: after #undef of the old name it
   must have the new function's type. */
#define KIV_SHIM_RENAMED(name, target) __typeof__(target) name

/* The test fixture library leaves out a few names to exercise the loader's failure path. */
#ifdef KIV_SHIM_FIXTURE_INCOMPLETE
#define KIV_SHIM_OMITTED_IN_FIXTURE 1
#else
#define KIV_SHIM_OMITTED_IN_FIXTURE 0
#endif
