#pragma once
// Helpers of the crypto tests: environment variables set for one scope, temporary directories, and the
// places of the crypto libraries the build made.

#include <optional>
#include <string>

// Sets (or, with no value, removes) an environment variable for the lifetime of the object.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const std::optional<std::string>& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

// A fresh directory below the system's temporary directory, removed with its contents at the end.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The directory of the real crypto libraries and of the test fixtures (the build defines these macros
// for test executables only, so these stay inline).
#ifdef KIV_BINARY_DIR
inline std::string CryptoLibraryDirectory()
{
    return KIV_LIBRARY_DIR;
}
inline std::string IncompleteFixtureDirectory()
{
    return std::string(KIV_BINARY_DIR) + "/crypto-fixtures/incomplete";
}
inline std::string FakeFipsFixtureDirectory()
{
    return std::string(KIV_BINARY_DIR) + "/crypto-fixtures/fakefips";
}
// OpenSSL start-up with the build's crypto library (once per process; later calls do nothing).
void StartOpenSSLForTests(const std::string& libraryDirectory);
inline void StartOpenSSLForTests()
{
    StartOpenSSLForTests(CryptoLibraryDirectory());
}
#endif

// Whether the process maps a file whose name contains the text; the number of distinct such files.
int CountMappedFiles(const std::string& nameContains);
