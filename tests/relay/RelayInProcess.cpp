/*
 * Gives each test a relay root of its own through environment variables, and starts the
 * process-wide hooks and OpenSSL behind a one-time guard. SetUp makes the root and points the
 * process at it; TearDown clears the variables before it releases the root.
 */
#include "RelayInProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crypto/OpenSSLInitialization.h"
#include "relay/program/RelayHooks.h"

namespace relaytest {

void WriteFileReplacing(const std::string& path, const std::string& content)
{
    // The temporary lies beside the target, so the rename stays in one folder and a reader finds
    // either the old content or the new.
    const std::string temporary = path + ".edit";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + path);
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void RelayInProcess::SetUpTestSuite()
{
    // GoogleTest calls this once per suite, so the flag keeps a second suite from repeating the
    // start-up.
    static bool started = false;
    if (started) return;
    // The hooks' probes read settings: a root of their own while they are installed.
    RelayRoot first;
    ::setenv("KIV_ROOT", first.Path().c_str(), 1);
    InstallRelayHooks(RelayHookStage::BeforeCrypto);
    InitializeOpenSSL(false);
    InstallRelayHooks(RelayHookStage::AfterCrypto);
    ::unsetenv("KIV_ROOT");
    started = true;
}

void RelayInProcess::SetUp()
{
    root = std::make_unique<RelayRoot>();
    ::setenv("KIV_ROOT", root->Path().c_str(), 1);
    ::setenv("KIVClientActionMastheadPath", (root->RelayDir() + "/actionsite.afxm").c_str(), 1);
}

void RelayInProcess::TearDown()
{
    ::unsetenv("KIVClientActionMastheadPath");
    ::unsetenv("KIV_ROOT");
    root.reset();
}

void RelayInProcess::WriteClientSettings(const std::string& text) const
{
    WriteFileReplacing(root->ClientDir() + "/kivclient.config", text);
}

}  // namespace relaytest
