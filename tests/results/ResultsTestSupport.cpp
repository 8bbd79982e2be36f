#include "ResultsTestSupport.h"

#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/AutoBIO.h"
#include "platform/TemporaryFiles.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace resultstest {

void StartOpenSSL()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // CTest sets KIV_LIBPATH to the build's crypto libraries.
        InitializeOpenSSL(false);
        InstallCryptoServices();
    });
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::string& path)
{
    struct stat record;
    return ::lstat(path.c_str(), &record) == 0;
}

bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool RunOpenSSL(const std::string& arguments)
{
    return Run("openssl " + arguments);
}

std::string DevPKIFile(const std::string& name)
{
    // CTest sets the source directory for every test program.
    const char* source = std::getenv("KIV_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tools/pki/dev/" + name;
}

AutoX509 DevCertificate(const std::string& name)
{
    const std::string pem = ReadFile(DevPKIFile(name + ".cert.pem"));
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    return PEMReadX509(bio);
}

AutoEVP_PKEY DevKey(const std::string& name)
{
    const std::string pem = ReadFile(DevPKIFile(name + ".key.pem"));
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    return ReadPrivateKey(bio, ConstData());
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// The process builds its temporary directory once, below the KIV_ROOT of its first use, while every test
// gets a root of its own that goes with the test. The temporary directory therefore lives in a root that
// lasts the whole program, made before the first test; otherwise every test after the first one to stage a
// temporary file would find it gone.
class ProcessTemporaryDirectory : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivresults-tmp.XXXXXX";
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        m_root = pattern;
        const char* previous = std::getenv("KIV_ROOT");
        const std::string saved = previous != nullptr ? previous : "";
        ::setenv("KIV_ROOT", m_root.c_str(), 1);
        TemporaryFileDirLocation();
        if (previous != nullptr)
            ::setenv("KIV_ROOT", saved.c_str(), 1);
        else
            ::unsetenv("KIV_ROOT");
    }
    void TearDown() override
    {
        if (!m_root.empty())
            ::nftw(m_root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

private:
    std::string m_root;
};

::testing::Environment* const processTemporaryDirectory =
    ::testing::AddGlobalTestEnvironment(new ProcessTemporaryDirectory);

} // namespace

void ResultsTest::SetUp()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivresults.XXXXXX";
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    m_root = pattern;
    const char* previous = std::getenv("KIV_ROOT");
    m_hadRoot = previous != nullptr;
    if (m_hadRoot)
        m_previousRoot = previous;
    ::setenv("KIV_ROOT", m_root.c_str(), 1);
    for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
        ::mkdir((m_root + dir).c_str(), 0755);
    WriteFile(m_root + "/var/opt/KIVRelay/kivrelay.config", "");
    WriteFile(m_root + "/var/opt/KIVClient/kivclient.config", "");
}

void ResultsTest::TearDown()
{
    ::nftw(m_root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (m_hadRoot)
        ::setenv("KIV_ROOT", m_previousRoot.c_str(), 1);
    else
        ::unsetenv("KIV_ROOT");
}

} // namespace resultstest
