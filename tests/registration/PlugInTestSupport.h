#pragma once
// The registration plug-in on a real HTTP server on 127.0.0.1, with the relay's registration database in the
// test's KIV_ROOT, a stub parent behind the upstream client, and doubles of the neighbouring subsystems.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RegistrationTestSupport.h"
#include "StubParent.h"
#include "http/client/HTTPRequester.h"
#include "http/client/RelayHTTPRequester.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/loop/ServerSocket.h"
#include "registration/ClientRegisterNeighbours.h"
#include "registration/ClientRegisterPlugIn.h"
#include "registration/RelayRegistrationList.h"

namespace registrationtest {

class FakeNeighbours : public ClientRegisterNeighbours {
public:
    void QueueForwardedNotification(const CGIParameterMgr& parameters) override;
    PendingClientCommands ConsumeHistory(int64_t computerID) override;
    std::map<std::string, ExpectedSiteVersion> ExpectedSiteVersions() override { return sites; }
    std::string MailboxSiteURL(int64_t computerID) override;
    uint32_t MailboxVersionCRC(int64_t) override { return 77; }
    int32_t CheckPersistentConnectionEligibility(uint64_t, const IPAddressUnified&, bool) override { return 3; }
    URL DeploymentGatherURL() override;
    uint32_t DeploymentSerialNumber() override { return 5; }
    bool MinimumSupportedRelayLevelSet() override { return httpsSwitch; }

    std::vector<std::string> Queued();  // the "RequestType" of each queued notification

    std::map<int64_t, PendingClientCommands> pending;
    std::map<std::string, ExpectedSiteVersion> sites;
    bool httpsSwitch = false;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_queued;
};

// The relay's parent requester without a download throttle or notifications.
class QuietUpstream : public DownloadThrottleSource, public IncomingNotificationSink {
public:
    uint64_t GetDownloadLimitBytesPerSecond() const override { return 0; }
    CopiedUString<UTF8> GetThrottleGroup() const override { return CopiedUString<UTF8>(); }
    bool GetDynamicThrottleEnabled() const override { return false; }
    uint64_t GetDynamicThrottleMaxBytesPerSecond() const override { return 0; }
    uint64_t GetDynamicThrottleMinBytesPerSecond() const override { return 0; }
    uint32_t GetDynamicThrottlePercentage() const override { return 0; }
    void QueueNotification(const UStringRef<UTF8>&) override {}
};

class PlugInTest : public RegistrationTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // True: the plug-in forwards through the relay's own parent requester (its connection pool) instead of a
    // plain one.
    virtual bool ForwardsThroughTheRelaysRequester() const { return false; }
    // Further plug-ins of the test's server, registered after the registration plug-in.
    virtual void AddPlugIns(HTTPPlugInRegistry&) {}
    uint16_t Port() const { return m_port; }

    // A GET of the plug-in's path with the query, sent from the address, with extra header lines.
    stubparent::Message Get(const std::string& from, const std::string& query,
                            const std::vector<std::string>& headerLines = {});
    stubparent::Message Send(const std::string& from, const std::string& rawRequest);
    void SetParentURL(const std::string& url);
    static void SetText(int type, const std::string& component, const std::string& section, const std::string& name,
                        const std::string& value);
    static std::string Text(int type, const std::string& component, const std::string& section,
                            const std::string& name);
    // The parent's answer to every request from now on.
    void ParentAnswers(stubparent::Answer answer) { parent->SetAnswer(std::move(answer)); }

    static constexpr uint64_t cLocalID = 1000;
    std::unique_ptr<stubparent::StubParent> parent;
    std::unique_ptr<RelayRegistrationList> registrations;
    FakeNeighbours neighbours;
    HTTPRequester requester;
    QuietUpstream upstream;
    UnixPlatform::Event upstreamStop;
    std::unique_ptr<RelayHTTPRequester> relayRequester;
    ClientRegisterPlugIn* plugIn = nullptr;

private:
    std::unique_ptr<HTTPPlugInRegistry> m_registry;
    std::unique_ptr<HTTPServerConfiguration> m_configuration;
    ServerSocketVector m_sockets;  // outlives the server, which holds references to them
    std::unique_ptr<HTTPServer> m_server;
    UnixPlatform::Event m_stop;
    std::thread m_thread;
    uint16_t m_port = 0;
};

// The parent's successful answer: computer ID, its chain and a five-line body.
std::string ParentSuccess(const std::string& computerIDField = "4242,1,52311,0",
                          const std::string& chain = "r:1(root)");

}  // namespace registrationtest
