/*
 * Stands in for a relay's surroundings, so that notification code can run in one process on
 * loopback. Lookups are answered from maps a test fills, and an ID the test left out gets the
 * failing or empty answer. Datagrams land in real sockets that share a port, while HTTP requests
 * are recorded and answered on the spot. The fixture's SetUp has to run before settings are
 * written, because it points KIV_ROOT at a fresh directory that TearDown deletes.
 */
#include "NotifyTestSupport.h"

#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/IPAddressText.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "notify/NotifyHooks.h"
#include "settings/RegistryImplementation.h"

namespace notifytest {

std::string Str(const UStringRef<UTF8>& text) { return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInBytes()); }

// The result points into text and owns nothing, so text must outlive it. Where a const char* is
// passed, the temporary string lives only to the end of the full expression.
UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* b = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(b, b + text.size());
}

FakeRegistrationList::FakeRegistrationList() : ClientRegistrationList(TimeInterval::Day()) {}

bool FakeRegistrationList::TryRegistration(uint64_t id, ClientRegistration& registration)
{
    const auto found = registrations.find(id);
    if (found == registrations.end()) return false;
    registration = found->second;
    return true;
}

bool FakeRegistrationList::IsRelay(uint64_t id)
{
    const auto found = registrations.find(id);
    return found != registrations.end() && found->second.m_IsRelay;
}

std::vector<uint64_t> FakeRegistrationList::SelectNonDescendants(const std::vector<uint64_t>& ids)
{
    std::vector<uint64_t> gone;
    for (uint64_t id : ids)
        for (uint64_t n : nonDescendants)
            if (n == id)
                gone.push_back(id);
    return gone;
}

ClientRoute FakeRegistrationList::FirstHopTo(uint64_t id)
{
    const auto found = hops.find(id);
    return found == hops.end() ? ClientRoute() : found->second;
}

MailboxRoutes FakeRegistrationList::RouteMailboxes(const std::vector<MailboxVersion>& versions)
{
    MailboxRoutes routes;
    for (const MailboxVersion& v : versions) {
        // A direct client goes to m_Direct and one without a route is left out; the rest are
        // grouped by first hop, so two computers behind the same hop share one entry of m_Routes.
        const ClientRoute hop = FirstHopTo(v.m_ComputerID);
        if (hop.m_Kind == Direct)
            routes.m_Direct.push_back(v);
        else if (hop.m_Kind != NoRoute)
            routes.m_Routes[hop].push_back(v);
    }
    return routes;
}

bool FakeRegistrationList::TryIPAddress(uint64_t id, IPAddressUnified& address)
{
    const auto found = addresses.find(id);
    if (found == addresses.end())
        return false;
    address = found->second;
    return true;
}

bool FakeRegistrationList::TryIPAddressAndRelayVersion(uint64_t id, IPAddressUnified& address, WinVersion& version)
{
    // The version is looked up first, so address stays untouched when either entry is missing.
    const auto found = relayVersions.find(id);
    if (found == relayVersions.end() || !TryIPAddress(id, address))
        return false;
    version = found->second;
    return true;
}

namespace {

int Bind(const std::string& address, uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

UDPReceivers::UDPReceivers(const std::vector<std::string>& addresses)
{
    // The first address takes a port the kernel picks, and the others must get that same port. If
    // one of them finds it in use, fewer sockets than addresses are held, and the next round
    // closes them and starts again with a new port. The addresses must be distinct, since a second
    // bind to the same address and port fails.
    for (int attempt = 0; attempt < 50 && m_sockets.size() != addresses.size(); ++attempt) {
        for (auto& entry : m_sockets)
            ::close(entry.second);
        m_sockets.clear();
        const int first = Bind(addresses[0], 0);
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(first, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_sockets[addresses[0]] = first;
        for (size_t i = 1; i < addresses.size(); ++i) {
            const int s = Bind(addresses[i], m_port);
            if (s < 0)
                break;
            m_sockets[addresses[i]] = s;
        }
    }
}

UDPReceivers::~UDPReceivers()
{
    for (auto& entry : m_sockets)
        ::close(entry.second);
}

std::vector<std::string> UDPReceivers::Receive(const std::string& address, size_t count, int timeoutMs)
{
    std::vector<std::string> datagrams;
    const int s = m_sockets.at(address);
    // The wait restarts for each datagram, so a count of 3 with 30000 ms can take close to 90
    // seconds. An empty datagram gives n = 0 and is kept as an empty string.
    while (datagrams.size() < count) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        char buffer[1024];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n < 0)
            break;
        datagrams.emplace_back(buffer, static_cast<size_t>(n));
    }
    return datagrams;
}

// A datagram that does arrive is consumed here, so a later Receive won't see it.
bool UDPReceivers::Quiet(const std::string& address, int timeoutMs) { return Receive(address, 1, timeoutMs).empty(); }

namespace {

URL MailboxSite(const URL& gather, uint64_t id)
{
    return URL(Ref(Str(gather.UTextWithFragment()) + "/mailboxsite" + std::to_string(id)));
}
URL DeploymentGather() { return URL(U8("http://root.example.test:52311/cgi-bin/kivgather.exe/actionsite")); }

}  // namespace

void NotifyTest::SetUp()
{
    // A function-local static runs its initializer once per process, so the crypto setup isn't
    // repeated for later tests.
    static const bool started = [] {
        InitializeOpenSSL(false);
        InstallCryptoServices();
        return true;
    }();
    (void)started;
    SetMailboxSiteGatherURLHook(&MailboxSite);
    SetDeploymentGatherURLHook(&DeploymentGather);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivnotify.XXXXXX";
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    m_root = pattern;
    ::setenv("KIV_ROOT", m_root.c_str(), 1);
    for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
        ::mkdir((m_root + dir).c_str(), 0755);
    std::ofstream(m_root + "/var/opt/KIVRelay/kivrelay.config");
    std::ofstream(m_root + "/var/opt/KIVClient/kivclient.config");
}

// FTW_DEPTH visits a directory after its contents, which ::remove needs because it deletes only
// empty directories. FTW_PHYS keeps the walk from following symbolic links out of the tree.
void NotifyTest::TearDown()
{
    ::nftw(m_root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    ::unsetenv("KIV_ROOT");
}

void NotifyTest::SetClientSetting(const char* component, const char* section, const char* name, uint32_t value)
{
    ASSERT_TRUE(RegistryImplementation::WriteInteger(cConfigurationClient, Ref(component), Ref(section), Ref(name), value));
}

IPAddressUnified Address(const char* text) { return UTextToIPAddress(Ref(text)); }

// The caller must make sure that four bytes exist from o on. Bytes 00 00 04 D2 give 0x4D2 = 1234;
// the uint8_t casts keep bytes of 0x80 and up from being sign-extended.
uint32_t BE32(const std::string& b, size_t o)
{
    return (uint32_t(uint8_t(b[o])) << 24) | (uint32_t(uint8_t(b[o + 1])) << 16) | (uint32_t(uint8_t(b[o + 2])) << 8) |
           uint32_t(uint8_t(b[o + 3]));
}

}  // namespace notifytest

#include "core/DataReader.h"
#include "http/server/HTTPResponse.h"

namespace notifytest {

std::vector<RecordingRequester::Asked> RecordingRequester::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void RecordingRequester::RequestImpl(const HTTPMethod& method, const URL& url, HTTPResponseReceiver& receiver,
                                     DataReader& body, uint64_t, const HTTPHeaders& headers,
                                     NullOrConstRef<Interruptor>, bool downstream, bool, const HTTPRequestOptions&) const
{
    Asked asked;
    asked.method = std::string(reinterpret_cast<const char*>(method.Name().Start()), method.Name().Length());
    asked.url = Str(url.UTextWithFragment());
    asked.downstream = downstream;
    asked.body = ReadReader(body);
    asked.contentEncoding = Str(headers.ValueOrEmpty(U8("Content-Encoding")));
    {
        // Recorded before the answer goes out, so whoever sees the response finds the entry. The
        // lock ends with this block and isn't held while the receiver runs, so a receiver may call
        // Requests() without a deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(asked);
    }
    StartReceiveAndEnd(receiver, HTTPResponse(status, U8("")));
}

}  // namespace notifytest
