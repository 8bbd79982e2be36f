/*
 * Gives each test its own directory tree, with KIV_ROOT pointing to it, and converts between
 * std::string and the program's string types. SetUp creates the tree and empty configuration files
 * before a test writes settings; TearDown deletes it and puts the environment back. The free
 * functions keep no state and can be used without the fixture.
 */
#include "RegistrationTestSupport.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "settings/RegistryImplementation.h"

namespace registrationtest {

// Takes the length from size(), so zero bytes inside the text are kept.
UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

std::string Str(ConstData bytes) { return std::string(bytes.Chars(), bytes.Length()); }

// Replaces earlier content and throws if the file cannot be opened or written.
void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string; use Exists to tell it from an empty file.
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
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

RegisterMeRequest Request(const std::string& query, const std::map<std::string, std::string>& headers)
{
    HTTPHeaders parsed;
    for (const auto& header : headers)
        parsed.Add(Ref(header.first), Ref(header.second));
    const std::string url = "http://127.0.0.1:52311/cgi-bin/qvtrennavar/ClientRegister.exe?" + query;
    return RegisterMeRequest(URL(Ref(url)), parsed);
}

namespace {

// Returning the result of remove makes nftw stop at the first entry that cannot be deleted.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

void RegistrationTest::SetUp()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivregistration.XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the name
    // is final only afterwards.
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    root = pattern;
    // Copied before setenv, which may invalidate the pointer. hadRoot tells an unset variable from
    // an empty one.
    const char* previous = std::getenv("KIV_ROOT");
    hadRoot = previous != nullptr;
    if (hadRoot)
        previousRoot = previous;
    ::setenv("KIV_ROOT", root.c_str(), 1);
    // Parents come first, because mkdir creates one level at a time.
    for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
        ::mkdir((root + dir).c_str(), 0755);
    WriteFile(root + "/var/opt/KIVRelay/kivrelay.config", "");
    WriteFile(root + "/var/opt/KIVClient/kivclient.config", "");
}

void RegistrationTest::TearDown()
{
    ::nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (hadRoot)
        ::setenv("KIV_ROOT", previousRoot.c_str(), 1);
    else
        ::unsetenv("KIV_ROOT");
}

FileLocation RegistrationTest::Location(const std::string& name) const { return FileLocation(Ref(Path(name))); }

void RegistrationTest::SetClientSetting(const std::string& name, uint32_t value)
{
    ASSERT_TRUE(RegistryImplementation::WriteInteger(cConfigurationClient, U8("Trennavar Server"), U8("ClientRegister"),
                                                     Ref(name), value));
}

void RegistrationTest::SetLocalComputerID(uint64_t id)
{
    ASSERT_TRUE(RegistryImplementation::WriteInteger64(cConfigurationServer, U8("TrennavarClient"),
                                                       U8("GlobalOptions"), U8("ComputerId"), id));
}

}  // namespace registrationtest
