#pragma once
// Crypto start-up for the fuzz targets: the build's crypto libraries (KIV_LIBRARY_DIR), once per process,
// and the development PKI's files (KIV_SOURCE_DIR).

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "crypto/OpenSSLInitialization.h"

namespace fuzz {

inline void StartCrypto()
{
    static const bool started = [] {
        if (std::getenv("KIV_LIBPATH") == nullptr)
            ::setenv("KIV_LIBPATH", KIV_LIBRARY_DIR, 1);
        InitializeOpenSSL(false);
        return true;
    }();
    (void)started;
}

inline std::string DevelopmentPKIFile(const std::string& name)
{
    std::ifstream in(std::string(KIV_SOURCE_DIR) + "/tools/pki/dev/" + name, std::ios::binary);
    if (!in)
        std::abort();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace fuzz
