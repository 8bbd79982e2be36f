#pragma once
// Fixtures of the results tests: OpenSSL start-up with the build's crypto library, a KIV_ROOT in a fresh
// temporary directory with empty settings files, whole-file reads and writes, the openssl command, and the
// development PKI's certificates and keys.

#include "crypto/Keys.h"
#include "crypto/X509Certificate.h"
#include "platform/FileLocation.h"
#include "text/UStringRef.h"

#include <gtest/gtest.h>

#include <string>

namespace resultstest {

void StartOpenSSL();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Runs the command line through the shell with its output discarded; true on exit status 0.
bool Run(const std::string& command);
bool RunOpenSSL(const std::string& arguments);

std::string DevPKIFile(const std::string& name);
AutoX509 DevCertificate(const std::string& name);
AutoEVP_PKEY DevKey(const std::string& name);

inline UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}
inline std::string Str(ConstData bytes)
{
    return std::string(bytes.Chars(), bytes.Length());
}
inline std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// Every test runs in its own directory, which is also KIV_ROOT; the relay's and the client's settings
// files exist and start empty.
class ResultsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return m_root + "/" + name; }
    FileLocation Location(const std::string& name) const { return FileLocation(Ref(Path(name))); }

private:
    std::string m_root;
    std::string m_previousRoot;
    bool m_hadRoot = false;
};

} // namespace resultstest
