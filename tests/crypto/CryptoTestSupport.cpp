#include "CryptoTestSupport.h"

#include "crypto/OpenSSLInitialization.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

#include <ftw.h>
#include <unistd.h>

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const std::optional<std::string>& value)
    : m_name(name)
{
    if (const char* old = std::getenv(name))
        m_saved = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (m_saved)
        setenv(m_name.c_str(), m_saved->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

TemporaryDirectory::TemporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kiv-crypto-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TemporaryDirectory::~TemporaryDirectory()
{
    nftw(
        m_path.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

int CountMappedFiles(const std::string& nameContains)
{
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        const auto lastSlash = path.rfind('/');
        if (path.find(nameContains, lastSlash) != std::string::npos)
            files.insert(path);
    }
    return static_cast<int>(files.size());
}

void StartOpenSSLForTests(const std::string& libraryDirectory)
{
    ScopedEnvironmentVariable libPath("KIV_LIBPATH", libraryDirectory);
    InitializeOpenSSL(false);
}
