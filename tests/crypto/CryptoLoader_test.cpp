#include "crypto/CryptoFunctions.h"
#include "crypto/CryptoLoader.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <dlfcn.h>
#include <unistd.h>

namespace {

CryptoLoadResult Load(bool fips, const char* directory)
{
    CryptoLoadResult result;
    InitializeCryptoFunctionPointers(&result, fips, directory);
    return result;
}

struct PathCase {
    const char* label;
    std::optional<std::string> libPath; // the KIV_LIBPATH entry; none: unset
    const char* directory;              // the caller's directory
    bool fips;
    std::string expectedPath;
};

TEST(CryptoLoader, ChoosesThePathFromEnvironmentCallerAndDefault)
{
    TemporaryDirectory root;
    const PathCase cases[] = {
        {"environment wins over caller", "/no/such/kiv", "/other", false, "/no/such/kiv/libKIVcrypto.so"},
        {"one trailing slash dropped", "/no/such/kiv/", nullptr, false, "/no/such/kiv/libKIVcrypto.so"},
        {"only one slash dropped", "/no/such/kiv//", nullptr, false, "/no/such/kiv//libKIVcrypto.so"},
        {"empty entry opens bare name", "", "/other", false, "libKIVcrypto.so"},
        {"empty entry, FIPS", "", nullptr, true, "libKIVcryptoFIPS.so"},
        {"caller directory with slash", std::nullopt, "/no/such/kiv/", true, "/no/such/kiv/libKIVcryptoFIPS.so"},
        {"caller directory without slash", std::nullopt, "/no/such/kiv", false, "/no/such/kiv/libKIVcrypto.so"},
        {"empty caller directory", std::nullopt, "", false, "libKIVcrypto.so"},
        {"default directory below KIV_ROOT", std::nullopt, nullptr, false,
         root.Path() + "/opt/KIVClient/bin/libKIVcrypto.so"},
    };
    ScopedEnvironmentVariable kivRoot("KIV_ROOT", root.Path());
    ScopedEnvironmentVariable ldPath("LD_LIBRARY_PATH", std::nullopt);
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", c.libPath);
        // A bare name goes to the dynamic loader as it is, which looks among the loaded objects first: once an
        // earlier test in this process has loaded the library (the loader never closes it), the name opens it.
        const bool bare = c.expectedPath.find('/') == std::string::npos;
        void* loaded = bare ? dlopen(c.expectedPath.c_str(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
        if (loaded != nullptr) dlclose(loaded);
        const CryptoLoadResult result = Load(c.fips, c.directory);
        if (loaded != nullptr) {
            EXPECT_EQ(result.code, CryptoLoaded);
            EXPECT_STREQ(CryptoLibName(), c.fips ? "libKIVcryptoFIPS" : "libKIVcrypto");
            MaybeUnloadCryptoLibrary();
            continue;
        }
        EXPECT_EQ(result.code, CryptoOpenFailed);
        ASSERT_NE(result.library, nullptr);
        EXPECT_EQ(std::string(result.library), c.expectedPath);
        ASSERT_NE(result.error, nullptr);
        EXPECT_NE(std::strstr(result.error, "libKIVcrypto"), nullptr) << result.error;
        EXPECT_STREQ(CryptoLibName(), "");
    }
}

TEST(CryptoLoader, OnlyAnEntryNamedExactlyKIV_LIBPATHCounts)
{
    ScopedEnvironmentVariable libPath("KIV_LIBPATH", std::nullopt);
    ScopedEnvironmentVariable similar("KIV_LIBPATH_OTHER", "/wrong");
    ScopedEnvironmentVariable lower("kiv_libpath", "/wrong");
    const CryptoLoadResult result = Load(false, "/no/such/kiv");
    ASSERT_EQ(result.code, CryptoOpenFailed);
    EXPECT_STREQ(result.library, "/no/such/kiv/libKIVcrypto.so");
}

TEST(CryptoLoader, LoadsBothKindsAndForgetsTheFirstWithoutClosingIt)
{
    MaybeUnloadCryptoLibrary();  // from whatever a test before this one in the process loaded
    EXPECT_STREQ(CryptoLibName(), "");
    ScopedEnvironmentVariable libPath("KIV_LIBPATH", CryptoLibraryDirectory() + "/");

    CryptoLoadResult result = Load(false, "/ignored");
    ASSERT_EQ(result.code, CryptoLoaded) << (result.error ? result.error : "");
    EXPECT_STREQ(CryptoLibName(), "libKIVcrypto");
    for (std::size_t i = 0; i < CryptoFunctionIndex::Count; ++i)
        EXPECT_NE(g_cryptoFunctionPointers[i], nullptr) << CryptoFunctionName(i);

    result = Load(true, nullptr);
    ASSERT_EQ(result.code, CryptoLoaded);
    EXPECT_STREQ(CryptoLibName(), "libKIVcryptoFIPS");
    const std::string first = CryptoLibraryDirectory() + "/libKIVcrypto.so";
    void* stillMapped = dlopen(first.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(stillMapped, nullptr);
    if (stillMapped)
        dlclose(stillMapped);

    MaybeUnloadCryptoLibrary();
    EXPECT_STREQ(CryptoLibName(), "");

    // A failed attempt leaves nothing named.
    ScopedEnvironmentVariable missing("KIV_LIBPATH", "/no/such/kiv");
    EXPECT_EQ(Load(false, nullptr).code, CryptoOpenFailed);
    EXPECT_STREQ(CryptoLibName(), "");
}

TEST(CryptoLoader, FindsTheLibraryInTheDefaultDirectory)
{
    TemporaryDirectory root;
    const std::string bin = root.Path() + "/opt/KIVClient/bin";
    ASSERT_EQ(system(("mkdir -p '" + bin + "'").c_str()), 0);
    ASSERT_EQ(symlink((CryptoLibraryDirectory() + "/libKIVcrypto.so").c_str(), (bin + "/libKIVcrypto.so").c_str()), 0);
    ScopedEnvironmentVariable kivRoot("KIV_ROOT", root.Path());
    ScopedEnvironmentVariable libPath("KIV_LIBPATH", std::nullopt);
    const CryptoLoadResult result = Load(false, nullptr);
    EXPECT_EQ(result.code, CryptoLoaded) << (result.error ? result.error : "");
    EXPECT_STREQ(CryptoLibName(), "libKIVcrypto");
}

TEST(CryptoLoader, ReportsTheFirstMissingNameAndLeavesLaterPointersNull)
{
    // The fixture lacks CRYPTO_num_locks and, later in the order, sk_value.
    ScopedEnvironmentVariable libPath("KIV_LIBPATH", IncompleteFixtureDirectory());
    const CryptoLoadResult result = Load(false, nullptr);
    ASSERT_EQ(result.code, CryptoFunctionMissing);
    EXPECT_STREQ(result.symbol, "CRYPTO_num_locks");
    EXPECT_EQ(std::string(result.library), IncompleteFixtureDirectory() + "/libKIVcrypto.so");
    EXPECT_STREQ(CryptoLibName(), "libKIVcrypto");

    const std::size_t missing = CryptoFunctionIndex::Index_CRYPTO_num_locks;
    for (std::size_t i = 0; i < missing; ++i)
        EXPECT_NE(g_cryptoFunctionPointers[i], nullptr) << CryptoFunctionName(i);
    for (std::size_t i = missing; i < CryptoFunctionIndex::Count; ++i)
        EXPECT_EQ(g_cryptoFunctionPointers[i], nullptr) << CryptoFunctionName(i);
}

TEST(CryptoLoader, CheckDlsymLooksNothingUpAfterAFailure)
{
    void* self = dlopen(nullptr, RTLD_NOW);
    CryptoLoadResult result;
    result.code = CryptoFunctionMissing;
    EXPECT_EQ(check_dlsym(self, "malloc", &result), nullptr);
    result = CryptoLoadResult();
    EXPECT_NE(check_dlsym(self, "malloc", &result), nullptr);
    EXPECT_EQ(result.code, CryptoLoaded);
    EXPECT_EQ(check_dlsym(self, "no_such_function_kiv", &result), nullptr);
    EXPECT_EQ(result.code, CryptoFunctionMissing);
    EXPECT_STREQ(result.symbol, "no_such_function_kiv");
    dlclose(self);
}

// The crypto library defines exactly the names libcrypto.so.3 lacks (an #undef forgotten before a
// definition would silently redefine a libcrypto function instead), and nothing of it is visible to the
// program's global scope.
TEST(CryptoLoader, LibraryDefinesOnlyWhatLibcryptoLacks)
{
    const std::string path = CryptoLibraryDirectory() + "/libKIVcrypto.so";
    void* shim = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(shim, nullptr) << dlerror();
    void* libcrypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libcrypto, nullptr);

    int definedByShim = 0;
    for (std::size_t i = 0; i < CryptoFunctionIndex::Count; ++i) {
        const char* name = CryptoFunctionName(i);
        SCOPED_TRACE(name);
        void* address = dlsym(shim, name);
        ASSERT_NE(address, nullptr);
        Dl_info info{};
        ASSERT_NE(dladdr(address, &info), 0);
        const bool inShim = std::strstr(info.dli_fname, "libKIVcrypto.so") != nullptr;
        void* own = dlsym(libcrypto, name);
        Dl_info ownInfo{};
        const bool inLibcrypto =
            own != nullptr && dladdr(own, &ownInfo) != 0 && std::strstr(ownInfo.dli_fname, "libcrypto.so") != nullptr;
        EXPECT_NE(inShim, inLibcrypto) << info.dli_fname;
        if (inShim) {
            ++definedByShim;
            EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr);
        }
    }
    EXPECT_EQ(definedByShim, 99);
    dlclose(libcrypto);
    dlclose(shim);
}

TEST(CryptoLoader, CallsReachLibcryptoThroughTheResolvedPointers)
{
    ScopedEnvironmentVariable libPath("KIV_LIBPATH", CryptoLibraryDirectory());
    ASSERT_EQ(Load(false, nullptr).code, CryptoLoaded);

    // A 1.0.2 stack call (defined by the crypto library) on a 3.0 stack.
    OPENSSL_STACK* stack = KIV_CRYPTO(sk_new_null)();
    ASSERT_NE(stack, nullptr);
    int value = 7;
    EXPECT_EQ(KIV_CRYPTO(sk_push)(stack, &value), 1);
    EXPECT_EQ(KIV_CRYPTO(sk_num)(stack), 1);
    EXPECT_EQ(KIV_CRYPTO(sk_value)(stack, 0), &value);
    KIV_CRYPTO(sk_free)(stack);

    // A 1.0.2 digest context and a 3.0 digest.
    EVP_MD_CTX* context = KIV_CRYPTO(EVP_MD_CTX_create)();
    ASSERT_NE(context, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ASSERT_EQ(KIV_CRYPTO(EVP_DigestInit_ex)(context, KIV_CRYPTO(EVP_sha1)(), nullptr), 1);
    ASSERT_EQ(KIV_CRYPTO(EVP_DigestUpdate)(context, "abc", 3), 1);
    ASSERT_EQ(KIV_CRYPTO(EVP_DigestFinal_ex)(context, digest, &size), 1);
    KIV_CRYPTO(EVP_MD_CTX_destroy)(context);
    ASSERT_EQ(size, 20u);
    EXPECT_EQ(digest[0], 0xa9);
    EXPECT_EQ(digest[19], 0x9d);

    EXPECT_EQ(KIV_CRYPTO(SSLeay)() >> 28, 3u);
    EXPECT_EQ(KIV_CRYPTO(EVP_MD_size)(KIV_CRYPTO(EVP_sha256)()), 32);
}

} // namespace
