/*
 * Starts and stops a real HTTP server for each test and gives the tests helpers to send requests
 * and change settings. SetUp builds from the bottom up: temporary root and settings, stub parent,
 * registration database, plug-ins, bound socket, then the server on its own thread. TearDown stops
 * that thread first and then destroys the objects so that users go before what they use.
 * FakeNeighbours stands in for the other subsystems and locks its records, because the server side
 * writes them while the test thread reads them.
 */
#include "PlugInTestSupport.h"

#include <sys/stat.h>

#include <sys/socket.h>

#include <cstdlib>

#include "crypto/OpenSSLInitialization.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/loop/ServerSocket.h"
#include "settings/RegistryImplementation.h"

namespace registrationtest {

void FakeNeighbours::QueueForwardedNotification(const CGIParameterMgr& parameters)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queued.push_back(Str(parameters.GetSingleValueString(U8("RequestType"))));
}

// Hands out the commands of a computer once. For an unknown ID, operator[] inserts a default
// entry, which the erase removes again, so the caller gets a default value and the map does not
// grow.
PendingClientCommands FakeNeighbours::ConsumeHistory(int64_t computerID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const PendingClientCommands found = pending[computerID];
    pending.erase(computerID);
    return found;
}

std::string FakeNeighbours::MailboxSiteURL(int64_t computerID)
{
    return "http://root.example.test:52311/cgi-bin/kivgather.exe/mailboxsite" + std::to_string(computerID);
}

URL FakeNeighbours::DeploymentGatherURL() { return URL(U8("http://root.example.test:52311/cgi-bin/kivgather.exe/actionsite")); }

// Returns a copy made under the lock, so the caller can look through it while more notifications
// arrive.
std::vector<std::string> FakeNeighbours::Queued()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queued;
}

std::string ParentSuccess(const std::string& computerIDField, const std::string& chain)
{
    std::vector<std::pair<std::string, std::string>> fields = {{"x-tavrix-clientregister-status", "Success"},
                                                               {"x-tavrix-itclient-computerid", computerIDField},
                                                               {"x-tavrix-server", "root"},
                                                               {"x-tavrix-itclient-status", "7"}};
    // An empty chain leaves the field out altogether instead of sending it empty.
    if (!chain.empty()) fields.emplace_back("x-tavrix-itclient-relay-chain", chain);
    return stubparent::Response(200, "OK", "Success\r\n4242\r\n  1 \r\n\r\n52311\r\n0\r\n", fields);
}

// The order matters: the settings need the root made by the base class, the registration list
// opens a database that must have been initialized, and all plug-ins are registered before the
// server runs.
void PlugInTest::SetUp()
{
    RegistrationTest::SetUp();
#ifdef KIV_LIBRARY_DIR
    ::setenv("KIV_LIBPATH", KIV_LIBRARY_DIR, 0);
#endif
    InitializeOpenSSL(false);
    SetLocalComputerID(cLocalID);
    parent.reset(new stubparent::StubParent([](const stubparent::Message&) { return ParentSuccess(); }));
    SetParentURL(parent->URL("/cgi-bin/qvtrennavar/clientregister.exe"));
    InitializeRelayRegistrationDatabase(Location("registrationlist.db"));
    registrations.reset(new RelayRegistrationList(Location("registrationlist.db"), TimeInterval::Day()));

    m_registry.reset(new HTTPPlugInRegistry);
    HTTPRequester* forwarder = &requester;
    if (ForwardsThroughTheRelaysRequester()) {
        // The requester looks for client credentials in the client's storage: an empty one, plain HTTP.
        const std::string storage = Root() + "/client";
        ::mkdir(storage.c_str(), 0700);
        ::mkdir((storage + "/KeyStorage").c_str(), 0700);
        // Written before the requester is built, so that it finds the empty storage and not a real
        // client's.
        SetText(cConfigurationServer, "TrennavarClient", "GlobalOptions", "StoragePath", storage);
        relayRequester.reset(new RelayHTTPRequester(upstream, cLocalID, upstream, upstreamStop));
        forwarder = relayRequester.get();
    }
    auto owned = std::make_unique<ClientRegisterPlugIn>(*registrations, neighbours, *forwarder, false);
    // Keeps a plain pointer for the tests before ownership moves to the registry; it is valid
    // until TearDown resets the registry.
    plugIn = owned.get();
    m_registry->Register(std::move(owned));
    AddPlugIns(*m_registry);
    m_configuration.reset(new HTTPServerConfiguration);
    m_configuration->SetDefaults();
    m_configuration->BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // number is read back from the bound socket below.
    m_configuration->PortNumber = 0;
    m_configuration->ServerRootPath = FileLocation(Ref(Root()));
    ServerSocketVector& sockets = m_sockets;
    // On failure this leaves SetUp before the thread is started, which is why TearDown asks
    // whether the thread is joinable.
    ASSERT_TRUE(TryBindWithRetry(*m_configuration, m_stop, &sockets));
    sockaddr_storage address;
    socklen_t length = sizeof address;
    ::getsockname(sockets.front()->Descriptor(), reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    m_server.reset(new HTTPServer(*m_configuration, *m_registry, m_stop, &sockets));
    m_thread = std::thread([this] { m_server->Run(); });
}

// The stop event has to be set before the join, or the join would wait for a server that keeps
// running. The sockets go after the server that refers to them, and the requester and
// registrations after the registry that owns their plug-in.
void PlugInTest::TearDown()
{
    m_stop.SetEvent();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
    m_sockets.clear();
    m_registry.reset();
    relayRequester.reset();
    registrations.reset();
    parent.reset();
    RegistrationTest::TearDown();
}

stubparent::Message PlugInTest::Send(const std::string& from, const std::string& rawRequest)
{
    return stubparent::SendFrom(from, m_port, rawRequest);
}

// The query goes into the request line as it is, so the caller must escape it. Header lines come
// without line endings.
stubparent::Message PlugInTest::Get(const std::string& from, const std::string& query,
                                    const std::vector<std::string>& headerLines)
{
    std::string request = "GET /cgi-bin/qvtrennavar/ClientRegister.exe?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(m_port) + "\r\n";
    for (const std::string& line : headerLines) request += line + "\r\n";
    return Send(from, request + "\r\n");
}

void PlugInTest::SetParentURL(const std::string& url)
{
    SetText(cConfigurationClient, "Trennavar Server", "ClientRegister", "ParentRelayURL", url);
}

// A failed ASSERT_TRUE returns only from this helper: the test is marked as failed, but its next
// line still runs.
void PlugInTest::SetText(int type, const std::string& component, const std::string& section, const std::string& name,
                         const std::string& value)
{
    ASSERT_TRUE(RegistryImplementation::WriteString(static_cast<ConfigurationType>(type), Ref(component), Ref(section),
                                                    Ref(name), Ref(value)));
}

std::string PlugInTest::Text(int type, const std::string& component, const std::string& section,
                             const std::string& name)
{
    AutoUString<UTF8> value;
    RegistryImplementation::ReadString(static_cast<ConfigurationType>(type), Ref(component), Ref(section), Ref(name),
                                       value);
    return Str(value.Ref());
}

}  // namespace registrationtest
