/*
 * Gives tests a temporary directory tree for KIV_ROOT to name, and small wrappers for files,
 * commands and string views. ProcessRoot fills g_processRoot on first use and registers the tree's
 * removal at exit; ScopedRoot calls it first, then points KIV_ROOT at a tree of its own and puts
 * the earlier value back when destroyed. Both change the environment and take no lock, so they
 * belong on one thread, before others start.
 */
#include "SecretsTestSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crypto/OpenSSLInitialization.h"
#include "trust/SystemDerivedKey.h"

namespace secretstest {

namespace {

std::string MakeTemporaryDirectory()
{
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kiv-trust-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it gets the string's own buffer and
    // pattern then holds the real path.
    if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void MakeRelayDirectories(const std::string& root)
{
    std::filesystem::create_directories(root + "/var/opt/KIVRelay");
    std::filesystem::create_directories(root + "/var/opt/KIVClient");
    WriteFile(root + "/var/opt/KIVRelay/kivrelay.config", "");
}

std::string g_processRoot;

void RemoveProcessRoot()
{
    if (!g_processRoot.empty()) RemoveTree(g_processRoot);
}

}  // namespace

const std::string& ProcessRoot()
{
    if (g_processRoot.empty()) {
        g_processRoot = MakeTemporaryDirectory();
        MakeRelayDirectories(g_processRoot);
        // The string is constructed before a running test gets here, so at exit the handler runs
        // before the string is destroyed.
        std::atexit(RemoveProcessRoot);
        ::setenv("KIV_ROOT", g_processRoot.c_str(), 1);
        InitializeOpenSSL(false);
    }
    return g_processRoot;
}

ScopedRoot::ScopedRoot()
{
    // The process-wide key belongs to the process root, whichever machine a test makes first.
    ProcessRoot();
    SystemDerivedKeyEncryptor::The();
    // Read after ProcessRoot has set the variable, so this is the process root or, for a nested
    // object, the outer object's path. It is copied because the later setenv may invalidate the
    // pointer.
    const char* previous = std::getenv("KIV_ROOT");
    m_previous = previous != nullptr ? previous : "";
    m_path = MakeTemporaryDirectory();
    MakeRelayDirectories(m_path);
    ::setenv("KIV_ROOT", m_path.c_str(), 1);
}

ScopedRoot::~ScopedRoot()
{
    ::setenv("KIV_ROOT", m_previous.c_str(), 1);
    RemoveTree(m_path);
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    // The view is built from pointers into text, so the string must outlive it; a temporary lasts
    // to the end of the full expression.
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link counts as existing here, while
    // ModeOf throws for it.
    return ::lstat(path.c_str(), &info) == 0;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
    // Drops the file type and keeps the set-ID and sticky bits: 0100600 gives 0600.
    return info.st_mode & 07777;
}

std::vector<std::string> DirectoryEntries(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Run(const std::string& command, int* status)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed");
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int result = ::pclose(pipe);
    // pclose returns a wait status, not an exit code: a shell that exits with 3 gives 3, and one
    // ended by a signal gives -1.
    if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

void RemoveTree(const std::string& path)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) {
            // Done before the increment, which opens this directory to descend into it. Links are
            // left out because changing their permissions would reach the target.
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, error);
        }
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path, error);
}

}  // namespace secretstest
