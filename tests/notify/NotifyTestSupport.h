#pragma once

// Test support of the notifications: a registration list whose answers the test sets, UDP receivers on
// loopback addresses sharing one port, a temporary KIV_ROOT with setting writers, and the installed hooks
// (CRC, mailbox and deployment gather URLs).

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "notify/ClientNotification.h"
#include "registration/ClientRegistration.h"
#include "registration/ClientRegistrationList.h"

namespace notifytest {

std::string Str(const UStringRef<UTF8>& text);
UStringRef<UTF8> Ref(const std::string& text);

// Answers what the test put in: addresses, relay versions, direct children, routes.
class FakeRegistrationList : public ClientRegistrationList {
public:
    FakeRegistrationList();

    std::map<uint64_t, IPAddressUnified> addresses;
    std::map<uint64_t, WinVersion> relayVersions;
    ClientRoutes children;
    std::map<uint64_t, ClientRoute> hops;
    std::vector<uint64_t> nonDescendants;
    std::map<uint64_t, ClientRegistration> registrations;

    uint32_t LocalServerID() override { return 0; }
    uint64_t Register(RegisterMeRequest&, const IPAddressUnified&, bool*, uint32_t*, uint32_t*, bool*) override { return 0; }
    void Invalidate(uint64_t) override {}
    uint32_t ChildCount(uint64_t) override { return 0; }
    uint32_t ChildRelayCount(uint64_t) override { return 0; }
    bool Exists(uint64_t) override { return false; }
    bool IsRelay(uint64_t id) override;
    bool IsDirectChildOf(uint64_t, uint64_t) override { return false; }
    bool IsDescendant(uint64_t) override { return false; }
    std::vector<uint64_t> AllDescendants() override { return {}; }
    std::set<uint64_t> SelectDescendants(const std::vector<uint64_t>&) override { return {}; }
    std::vector<uint64_t> SelectNonDescendants(const std::vector<uint64_t>& ids) override;
    ClientRoute FirstHopTo(uint64_t id) override;
    ClientRoutes DirectChildren() override { return children; }
    ClientRoutes RouteWakeOnLAN(const IPSubnetUnified&) override { return children; }
    MailboxRoutes RouteMailboxes(const std::vector<MailboxVersion>& versions) override;
    std::vector<ClientRegistration> AllRegistrations() override { return {}; }
    bool TryRegistration(uint64_t id, ClientRegistration& registration) override;
    bool TryIPAddress(uint64_t id, IPAddressUnified& address) override;
    bool TryIPAddressAndRelayVersion(uint64_t id, IPAddressUnified& address, WinVersion& version) override;
    bool TryServerURL(uint8_t, URL&) override { return false; }
    void GetReplicationServerList(ReplicationServerList&) override {}
};

// Datagram sockets bound to one port on each of the given loopback addresses.
class UDPReceivers {
public:
    explicit UDPReceivers(const std::vector<std::string>& addresses);
    ~UDPReceivers();
    uint16_t Port() const { return m_port; }
    // The datagrams that arrive at the address, up to count; fewer when none comes for the wait.
    std::vector<std::string> Receive(const std::string& address, size_t count, int timeoutMs = 30000);
    // Whether nothing arrives at the address within the wait (a busy machine can make it miss a late datagram,
    // never make it fail).
    bool Quiet(const std::string& address, int timeoutMs = 200);

private:
    std::map<std::string, int> m_sockets;
    uint16_t m_port = 0;
};

// KIV_ROOT in a temporary directory with empty settings files, the CRC and the gather-URL hooks installed.
class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    static void SetClientSetting(const char* component, const char* section, const char* name, uint32_t value);

private:
    std::string m_root;
};

IPAddressUnified Address(const char* text);
uint32_t BE32(const std::string& bytes, size_t offset);

}  // namespace notifytest

#include <mutex>

#include "http/client/HTTPRequester.h"

namespace notifytest {

// A requester that answers every request itself with the status given, recording what was asked.
class RecordingRequester : public HTTPRequester {
public:
    struct Asked {
        std::string method;
        std::string url;
        bool downstream = false;
        std::string body;
        std::string contentEncoding;
    };
    std::vector<Asked> Requests() const;
    HTTP::StatusCode status = 200;

protected:
    void RequestImpl(const HTTPMethod& method, const URL& url, HTTPResponseReceiver& receiver, DataReader& body,
                     uint64_t bodySize, const HTTPHeaders& headers, NullOrConstRef<Interruptor> interruptor,
                     bool downstream, bool requireTLS12, const HTTPRequestOptions& options) const override;

private:
    mutable std::mutex m_mutex;
    mutable std::vector<Asked> m_requests;
};

}  // namespace notifytest
