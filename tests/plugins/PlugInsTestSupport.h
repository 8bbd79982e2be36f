#pragma once

// Test support for the relay's plug-ins: a temporary KIV_ROOT with empty settings files, a log writer that
// takes every category and keeps the lines, a server on an ephemeral 127.0.0.1 port that runs a plug-in
// registry (optionally with TLS on the same port) and marks each TLS connection's client certificate as the
// relay's request policy does (valid when one was presented), and a curl client.

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/OpenSSLInitialization.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/loop/HTTPServer.h"
#include "logging/LogManager.h"
#include "logging/LogWriter.h"
#include "registration/ClientRegistrationList.h"
#include "tests/http/client/UpstreamHookDoubles.h"

namespace pluginstest {

// Starts OpenSSL with the build's crypto library (inline: only test executables know its directory).
inline void StartOpenSSL()
{
#ifdef KIV_LIBRARY_DIR
    ::setenv("KIV_LIBPATH", KIV_LIBRARY_DIR, 0);
#endif
    InitializeOpenSSL(false);
}

class KivRoot {
public:
    KivRoot();
    ~KivRoot();
    const std::string& Path() const { return m_root; }
    // Writes a file below the root, making its directories.
    std::string Write(const std::string& relative, const std::string& content) const;

private:
    std::string m_root;
};

// A registration list that knows only first hops (what the test put in); every other answer is empty.
class RouteTable : public ClientRegistrationList {
public:
    RouteTable() : ClientRegistrationList(TimeInterval(0)) {}
    std::map<uint64_t, ClientRoute> hops;

    ClientRoute FirstHopTo(uint64_t id) override
    {
        const auto found = hops.find(id);
        return found == hops.end() ? ClientRoute() : found->second;
    }
    uint32_t LocalServerID() override { return 0; }
    uint64_t Register(RegisterMeRequest&, const IPAddressUnified&, bool*, uint32_t*, uint32_t*, bool*) override { return 0; }
    void Invalidate(uint64_t) override {}
    uint32_t ChildCount(uint64_t) override { return 0; }
    uint32_t ChildRelayCount(uint64_t) override { return 0; }
    bool Exists(uint64_t) override { return false; }
    bool IsRelay(uint64_t) override { return false; }
    bool IsDirectChildOf(uint64_t, uint64_t) override { return false; }
    bool IsDescendant(uint64_t) override { return false; }
    std::vector<uint64_t> AllDescendants() override { return {}; }
    std::set<uint64_t> SelectDescendants(const std::vector<uint64_t>&) override { return {}; }
    std::vector<uint64_t> SelectNonDescendants(const std::vector<uint64_t>& ids) override { return ids; }
    ClientRoutes DirectChildren() override { return {}; }
    ClientRoutes RouteWakeOnLAN(const IPSubnetUnified&) override { return {}; }
    MailboxRoutes RouteMailboxes(const std::vector<MailboxVersion>&) override { return {}; }
    std::vector<ClientRegistration> AllRegistrations() override { return {}; }
    bool TryRegistration(uint64_t, ClientRegistration&) override { return false; }
    bool TryIPAddress(uint64_t, IPAddressUnified&) override { return false; }
    bool TryIPAddressAndRelayVersion(uint64_t, IPAddressUnified&, WinVersion&) override { return false; }
    bool TryServerURL(uint8_t, URL&) override { return false; }
    void GetReplicationServerList(ReplicationServerList&) override {}
};

// A key and a self-signed certificate in the directory (key.pem, cert.pem) whose subject names the computer
// ("ComputerID:<id>") unless id is empty.
void MakeClientPair(const std::string& directory, const std::string& id);

// KIVRelay/<section>/<name>, a client-style number setting.
void SetNumber(const char* section, const char* name, uint32_t value);

class CapturingLog : public LogWriter {
public:
    CapturingLog();
    ~CapturingLog() override;
    bool IsWriting(const UStringRef<UTF8>&) override { return true; }
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message) override;
    void Write(const std::vector<CopiedUString<UTF8>>&) override {}

    // Waits for the line, up to a minute (far above a quiet run).
    bool WaitFor(const std::string& category, const std::string& text) const;
    size_t Count(const std::string& category, const std::string& text) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_lines;
    LogWriterThread m_thread;
};

struct Reply {
    int status = 0;
    std::string head;  // status line and headers as received
    std::string body;
    std::string Header(const std::string& name) const;  // first value, "" when absent
};

class PlugInServer {
public:
    // tls: a self-signed pair is made and the port serves plain HTTP and TLS (StartOpenSSL first).
    PlugInServer(const std::string& webRoot, HTTPPlugInRegistry& registry, bool tls = false);
    ~PlugInServer();
    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path, bool https = false) const;

    HTTPServerConfiguration configuration;

private:
    UnixPlatform::Event m_stop;
    ServerSocketVector m_sockets;
    std::unique_ptr<HTTPServer> m_server;
    std::thread m_thread;
    uint16_t m_port = 0;
    std::string m_credentials;
};

// curl with the given arguments (the URL among them); -k and -s are added.
Reply Curl(const std::string& arguments);

}  // namespace pluginstest
