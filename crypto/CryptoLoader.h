#pragma once

// The crypto library loader: opens "libKIVcrypto.so" (or "libKIVcryptoFIPS.so") at run time and resolves
// every libcrypto function the program uses into a table of pointers (crypto/CryptoFunctions.h calls
// through them). The program defines no libcrypto name itself; the library is opened RTLD_LOCAL, so libssl
// and libcurl keep calling the system's libcrypto.so.3 directly, which is the very library the crypto
// library depends on: one libcrypto, one state.
//
// Loading is started only by OpenSSL start-up (crypto/OpenSSLInitialization.h) under its mutex; the loader
// reports its outcome in a CryptoLoadResult and throws nothing.

#include <cstddef>

extern "C" {

// The outcome of one load attempt. The record owns none of its texts.
struct CryptoLoadResult {
    int code = 0;                  // see CryptoLoadCode
    const char* symbol = nullptr;  // code 2: the first name missing from the library
    const char* library = nullptr; // codes 1, 2, 3: the library's path (valid until the next attempt)
    const char* error = nullptr;   // code 1: the dynamic loader's message
};

void InitializeCryptoFunctionPointers(CryptoLoadResult* result, bool fips, const char* directory);

// The loaded library's base name ("libKIVcrypto" or "libKIVcryptoFIPS"), or "" when none is loaded.
const char* CryptoLibName();

// Forgets the loaded library without closing it: pointers resolved from it stay valid.
void MaybeUnloadCryptoLibrary();

// Resolves one name for the loader: null without looking when result->code is already non-zero; on a
// missing name, code 2 with the name and the library's path.
void* check_dlsym(void* handle, const char* name, CryptoLoadResult* result);
}

enum CryptoLoadCode : int {
    CryptoLoaded = 0,
    CryptoOpenFailed = 1,
    CryptoFunctionMissing = 2,
    CryptoUnloadFailed = 3,
};

// The directory used when the caller names none and the environment has no "KIV_LIBPATH=" entry (below
// KIV_ROOT when that is set, as every built-in location).
constexpr const char* kDefaultCryptoLibraryDirectory = "/opt/KIVClient/bin/";

namespace CryptoFunctionIndex {
enum Index : unsigned {
#define KIV_CRYPTO_FUNCTION(name) Index_##name,
#define KIV_CRYPTO_LEGACY_FUNCTION(name) Index_##name,
#include "crypto/CryptoFunctionList.h"
#undef KIV_CRYPTO_FUNCTION
#undef KIV_CRYPTO_LEGACY_FUNCTION
    Count
};
} // namespace CryptoFunctionIndex

using CryptoGenericFunction = void (*)();

// The resolved pointers, indexed by CryptoFunctionIndex; null until resolved.
extern CryptoGenericFunction g_cryptoFunctionPointers[CryptoFunctionIndex::Count];

// The name resolved into a slot of the table.
const char* CryptoFunctionName(std::size_t index);
