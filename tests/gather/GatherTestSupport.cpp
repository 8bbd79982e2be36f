#include "GatherTestSupport.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "settings/RegistryImplementation.h"
#include "settings/SettingValueFunctions.h"

namespace gathertest {

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

void WriteFile(const std::string& path, const std::string& content)
{
    // A new file renamed over the old one, as an editor saves.
    const std::string temporary = path + ".edit";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool Exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::chmod(path, 0700);
    return ::remove(path);
}

}  // namespace

void GatherTest::SetUp()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivgather.XXXXXX";
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    root = pattern;
    const char* previous = std::getenv("KIV_ROOT");
    hadRoot = previous != nullptr;
    if (hadRoot) previousRoot = previous;
    ::setenv("KIV_ROOT", root.c_str(), 1);
    for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
        ::mkdir((root + dir).c_str(), 0755);
    WriteFile(root + "/var/opt/KIVRelay/kivrelay.config", "");
    WriteFile(root + "/var/opt/KIVClient/kivclient.config", "");
}

void GatherTest::TearDown()
{
    ::nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (hadRoot)
        ::setenv("KIV_ROOT", previousRoot.c_str(), 1);
    else
        ::unsetenv("KIV_ROOT");
}

void GatherTest::SetClientSetting(const std::string& key, const std::string& value)
{
    ASSERT_TRUE(SetSettingValueString(Ref(key), Ref(value)));
}

void GatherTest::SetTriple(bool client, const std::string& component, const std::string& section,
                           const std::string& name, const std::string& value)
{
    ASSERT_TRUE(RegistryImplementation::WriteString(client ? cConfigurationClient : cConfigurationServer, Ref(component),
                                                    Ref(section), Ref(name), Ref(value)));
}

void GatherTest::SetStoragePath() const { SetTriple(false, "Trennavar Server", "GlobalOptions", "StoragePath", Storage()); }

}  // namespace gathertest
