/*
 * Builds the library's path, opens it and fills the pointer table that KIV_CRYPTO calls go
 * through. InitializeCryptoFunctionPointers drives the sequence: forget the previous library,
 * choose a directory, compose the path, dlopen it, then resolve the names in list order. The
 * outcome goes into the caller's CryptoLoadResult, whose library text points into s_path. The
 * file-level state has no lock of its own.
 */
#include "crypto/CryptoLoader.h"

#include "platform/BuiltInLocation.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <dlfcn.h>

extern char** environ;

CryptoGenericFunction g_cryptoFunctionPointers[CryptoFunctionIndex::Count];

namespace {

const char* const kFunctionNames[] = {
#define KIV_CRYPTO_FUNCTION(name) #name,
#define KIV_CRYPTO_LEGACY_FUNCTION(name) #name,
#include "crypto/CryptoFunctionList.h"
#undef KIV_CRYPTO_FUNCTION
#undef KIV_CRYPTO_LEGACY_FUNCTION
};
// Names, enum and pointer table expand from the same list, so one index fits all three; the
// assertion catches a difference in their number.
static_assert(sizeof(kFunctionNames) / sizeof(kFunctionNames[0]) == CryptoFunctionIndex::Count);

constexpr const char kEnvironmentPrefix[] = "KIV_LIBPATH=";
constexpr const char kBaseName[] = "libKIVcrypto";
constexpr const char kFipsBaseName[] = "libKIVcryptoFIPS";
constexpr const char kSuffix[] = ".so";

// Guarded by the caller (OpenSSL start-up's mutex).
void* s_handle = nullptr;
const char* s_baseName = nullptr;
// Allocated with malloc and kept after the call, because the result refers to it; the next attempt
// frees it.
char* s_path = nullptr;

// The text after "KIV_LIBPATH=" of the first environment entry that begins with it, or null.
const char* EnvironmentDirectory()
{
    // Leaves out the terminating null: 12 characters are compared, and the returned text starts
    // right after the '='.
    const std::size_t prefixLength = sizeof(kEnvironmentPrefix) - 1;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp(*entry, kEnvironmentPrefix, prefixLength) == 0)
            return *entry + prefixLength;
    return nullptr;
}

} // namespace

const char* CryptoFunctionName(std::size_t index)
{
    return index < CryptoFunctionIndex::Count ? kFunctionNames[index] : nullptr;
}

extern "C" {

const char* CryptoLibName()
{
    return s_baseName != nullptr ? s_baseName : "";
}

void MaybeUnloadCryptoLibrary()
{
    if (s_handle != nullptr) {
        s_handle = nullptr;
        s_baseName = nullptr;
    }
}

void* check_dlsym(void* handle, const char* name, CryptoLoadResult* result)
{
    // The first failure sticks: once a name is missing, the remaining look-ups return null without
    // calling dlsym, so the result keeps the first missing name.
    if (result->code != CryptoLoaded)
        return nullptr;
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        result->code = CryptoFunctionMissing;
        result->library = s_path;
        result->symbol = name;
    }
    return address;
}

void InitializeCryptoFunctionPointers(CryptoLoadResult* result, bool fips, const char* directory)
{
    // The old state is dropped before anything can fail, so a failed open leaves no library name
    // behind. The table itself is not cleared here.
    MaybeUnloadCryptoLibrary();
    *result = CryptoLoadResult();
    std::free(s_path);
    s_path = nullptr;

    // Declared outside the branch because directory may point into it until the path has been
    // composed.
    std::string defaultDirectory;
    // The environment entry wins even over a directory the caller passed.
    if (const char* fromEnvironment = EnvironmentDirectory()) {
        directory = fromEnvironment;
    } else if (directory == nullptr) {
        // An allocation failure becomes a result code, keeping to the loader's rule of reporting
        // instead of throwing.
        try {
            defaultDirectory = BuiltInPath(kDefaultCryptoLibraryDirectory);
        } catch (const std::bad_alloc&) {
            result->code = CryptoOpenFailed;
            return;
        }
        directory = defaultDirectory.c_str();
    }

    // One trailing slash is dropped, since the separator is added below: "/opt/KIVClient/bin/"
    // counts as 18, and 18 + 1 + 12 + 3 gives a 34-character path for "libKIVcrypto". With an
    // empty directory the bare file name is left, which dlopen looks up on its own search path.
    std::size_t directoryLength = std::strlen(directory);
    if (directoryLength != 0 && directory[directoryLength - 1] == '/')
        --directoryLength;

    const char* baseName = fips ? kFipsBaseName : kBaseName;
    const std::size_t baseLength = std::strlen(baseName);
    const std::size_t suffixLength = sizeof(kSuffix) - 1;
    const std::size_t pathLength = directoryLength != 0 ? directoryLength + 1 + baseLength + suffixLength
                                                        : baseLength + suffixLength;

    void* handle = nullptr;
    s_path = static_cast<char*>(std::malloc(pathLength + 1));
    if (s_path != nullptr) {
        char* out = s_path;
        if (directoryLength != 0) {
            std::memcpy(out, directory, directoryLength);
            out += directoryLength;
            *out++ = '/';
        }
        std::memcpy(out, baseName, baseLength);
        out += baseLength;
        // The extra byte copies the terminating null.
        std::memcpy(out, kSuffix, suffixLength + 1);
        // Discards any older message, so that the dlerror call after a failed dlopen reports this
        // attempt.
        dlerror();
        handle = dlopen(s_path, RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        result->code = CryptoOpenFailed;
        result->library = s_path;
        result->error = dlerror();
        return;
    }

    s_handle = handle;
    s_baseName = baseName;
    for (std::size_t i = 0; i < CryptoFunctionIndex::Count; ++i)
        g_cryptoFunctionPointers[i] =
            reinterpret_cast<CryptoGenericFunction>(check_dlsym(handle, kFunctionNames[i], result));
}

} // extern "C"
