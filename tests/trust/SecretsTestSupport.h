#pragma once
// Helpers of the protected-secrets tests. The process-wide key of the stored secrets is made once per process, so every
// test of a program shares one KIV_ROOT (a temporary directory made on first use and removed at exit); a test
// that needs a machine of its own sets ScopedRoot around work that does not use the process-wide key.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "text/AutoUString.h"
#include "text/UStringRef.h"

namespace secretstest {

// Makes the process test root and sets KIV_ROOT to it (once; later calls only return it) (var/opt/KIVRelay with an empty settings file, var/opt/KIVClient)
// and starts OpenSSL; returns the root.
const std::string& ProcessRoot();

// KIV_ROOT set to a fresh temporary directory for the object's lifetime; the process-wide key is made in the
// process root first.
class ScopedRoot {
public:
    ScopedRoot();
    ~ScopedRoot();
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
};

UStringRef<UTF8> Ref(const std::string& text);
std::string Str(const UStringRef<UTF8>& text);
inline std::string Str(const AutoUString<UTF8>& text) { return Str(text.Ref()); }

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// The permission bits.
mode_t ModeOf(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> DirectoryEntries(const std::string& directory);
// Runs the command through the shell; its standard output, and the exit status in status.
std::string Run(const std::string& command, int* status = nullptr);
// Removes a tree whatever its permission bits.
void RemoveTree(const std::string& path);

}  // namespace secretstest
