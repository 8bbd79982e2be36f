// The program reaches libcrypto only through the loader's pointers: no object of the crypto library may
// refer to a libcrypto function by name (a direct call, or an OpenSSL macro or inline helper expanding to
// one, would bind to libcrypto.so.3 behind the loader's back).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include <dlfcn.h>

namespace {

std::set<std::string> UndefinedSymbols(const std::string& archive)
{
    std::set<std::string> symbols;
    const std::string command = "nm -u -P '" + archive + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        const auto space = text.find(' ');
        if (space != std::string::npos && text.compare(space, 3, " U ") == 0)
            symbols.insert(text.substr(0, space));
    }
    pclose(pipe);
    return symbols;
}

TEST(CryptoIsolation, CryptoLibraryNamesNoLibcryptoFunction)
{
    const std::string archive = std::string(KIV_BINARY_DIR) + "/libkiv_crypto.a";
    const std::set<std::string> symbols = UndefinedSymbols(archive);
    ASSERT_FALSE(symbols.empty()) << "nm found nothing in " << archive;

    // Loaded here if the test program does not map it already (the linker drops it when nothing refers to it).
    void* libcrypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(libcrypto, nullptr) << dlerror();
    for (const std::string& symbol : symbols) {
        void* address = dlsym(libcrypto, symbol.c_str());
        Dl_info info{};
        if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
            EXPECT_EQ(std::strstr(info.dli_fname, "libcrypto.so"), nullptr) << symbol << " binds to libcrypto";
        }
    }
    dlclose(libcrypto);
}

} // namespace
