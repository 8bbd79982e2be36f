/*
 * Gives each settings test a private directory tree, reached through the KIV_ROOT environment
 * variable, and puts the environment back afterwards. SetUp creates the tree and an empty relay
 * file, the tests change and inspect files through the helpers, and TearDown deletes the tree. The
 * fake secrets hooks install themselves for as long as they live and then hand back to the hooks
 * they replaced.
 */
#include "SettingsTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "text/MakeUString.h"

namespace settingstest {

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
    const std::string temporary = path + ".testtmp";
    {
        // The inner block destroys the stream, which flushes and closes it, before the rename;
        // otherwise the file could appear under its final name with bytes still buffered.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename to " + path);
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so use Exists to tell a missing file
    // from an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool Exists(const std::string& path)
{
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

ino_t InodeOf(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::vector<std::string> DirectoryEntries(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) throw std::runtime_error("cannot list " + directory);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void MakeDirectories(const std::string& path)
{
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        // Skips the empty part before the leading slash. The result is built from the root in any
        // case, so the path has to be absolute.
        if (part.empty()) continue;
        partial += "/" + part;
        ::mkdir(partial.c_str(), 0755);
    }
}

}  // namespace

void SettingsTest::SetUp()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivsettings.XXXXXX";
    // mkdtemp replaces the X characters in place, which is why it gets the string's own buffer.
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    root = pattern;
    const char* previous = std::getenv("KIV_ROOT");
    // Kept apart from the value, so that TearDown can tell a variable set to an empty string from
    // one that was not set.
    hadRoot = previous != nullptr;
    if (hadRoot) previousRoot = previous;
    ::setenv("KIV_ROOT", root.c_str(), 1);
    MakeDirectories(root + "/var/opt/KIVRelay");
    MakeDirectories(root + "/var/opt/KIVClient");
    WriteFile(RelayFile(), "");
}

// FTW_DEPTH visits a directory after its contents, since remove only deletes empty directories;
// FTW_PHYS removes symbolic links themselves instead of following them out of the tree.
void SettingsTest::TearDown()
{
    // The store notices the next test's KIV_ROOT by its changed paths; nothing here reads settings again, so
    // nothing looks at the real system locations.
    ::nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (hadRoot) {
        ::setenv("KIV_ROOT", previousRoot.c_str(), 1);
    } else {
        ::unsetenv("KIV_ROOT");
    }
}

FakeProtectedSecrets::FakeProtectedSecrets() : previous(SetProtectedSecretsHooks(this)) {}

FakeProtectedSecrets::~FakeProtectedSecrets() { SetProtectedSecretsHooks(previous); }

std::string FakeProtectedSecrets::Obfuscated(const std::string& clear)
{
    std::string reversed(clear.rbegin(), clear.rend());
    return "{obf}" + reversed;
}

AutoUString<UTF8> FakeProtectedSecrets::Obfuscate(const UStringRef<UTF8>& text)
{
    const std::string obfuscated = Obfuscated(Str(text));
    return MakeUString(Ref(obfuscated));
}

bool FakeProtectedSecrets::UpdatePasswordFile(ConfigObfuscatorFile file, const UStringRef<UTF8>& keyName,
                                              const UStringRef<UTF8>& obfuscated)
{
    if (fail) return false;
    writes.push_back({static_cast<int32_t>(file), Str(keyName), Str(obfuscated)});
    return true;
}

}  // namespace settingstest
