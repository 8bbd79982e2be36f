#include <gtest/gtest.h>

#include "PlugInTestSupport.h"
#include "core/IPAddressText.h"
#include "http/server/HTTPText.h"
#include "settings/ConfigurationType.h"

using namespace registrationtest;
using stubparent::Message;

namespace {

const std::string cChild = "127.0.0.2";
const std::string cAdapterOfChild = "02-11-22-33-44-55_127.0.0.0/8_127.0.0.2_1";
const std::string cOtherAdapter = "02-11-22-33-44-66_10.1.0.0/16_10.1.2.3_1";

std::string QueryParameter(const std::string& target, const std::string& name)
{
    const std::string key = name + "=";
    std::size_t at = target.find("?" + key);
    if (at == std::string::npos) at = target.find("&" + key);
    if (at == std::string::npos) return "<absent>";
    const std::size_t start = at + 1 + key.size();
    return target.substr(start, target.find('&', start) - start);
}

class ClientRegisterPlugInTest : public PlugInTest {};

TEST_F(ClientRegisterPlugInTest, RequestTypesAreDispatchedWithTheEnvelope)
{
    struct Case {
        std::string query;
        std::string body;
        std::string header;  // name=value expected, or ""
    };
    const Case cases[] = {
        {"RequestType=version", "\r\nClientRegister\r\nVersion 10.0.0.0\r\n", ""},
        {"RequestType=GetComputerID", "Success\r\n1000\r\n", "x-tavrix-itclient-getcomputerid-result=1000"},
        {"RequestType=IsDescendant", "Success\r\nfalse\r\n", "x-tavrix-itclient-isdescendant-result=false"},
        {"RequestType=Frobnicate", "\r\nError: unknown request type\r\n", ""},
        {"requesttype=Version", "\r\nError: no query parameters specified -- unknown request type\r\n", ""},
        {"Other=1", "\r\nError: no query parameters specified -- unknown request type\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Message answer = Get(cChild, c.query);
        EXPECT_EQ(answer.Status(), 200);
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.Field("x-tavrix-itclient-status"), "1");
        EXPECT_EQ(answer.Field("Server"), "TavrixHTTPServer/10.0.0.0");
        EXPECT_EQ(answer.Field("x-tavrix-clientregister-version"), "10.0.0.0");
        EXPECT_EQ(answer.Field("x-tavrix-localrelay-version"), "10.0.0.0");
        EXPECT_EQ(answer.Field("x-tavrix-authenticating"), "false");
        EXPECT_EQ(answer.Field("x-cadrel-site-gather-url"), "http://root.example.test:52311/cgi-bin/kivgather.exe/actionsite");
        EXPECT_FALSE(answer.Field("Date").empty());
        EXPECT_FALSE(answer.HasField("x-tavrix-itclient-relay-chain"));
        if (!c.header.empty()) {
            const auto eq = c.header.find('=');
            EXPECT_EQ(answer.Field(c.header.substr(0, eq)), c.header.substr(eq + 1));
        }
    }
    // Every method but GET is refused outright, notifications included, and nothing is queued.
    const Message posted = Send("127.0.0.1", "POST /ClientRegister?RequestType=NotifyClient HTTP/1.1\r\nHost: x\r\n"
                                             "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(posted.Status(), 405);
    EXPECT_EQ(posted.Field("x-tavrix-itclient-status"), "0");
    EXPECT_FALSE(posted.HasField("x-tavrix-clientregister-version"));
    EXPECT_TRUE(neighbours.Queued().empty());
    // A duplicated request type ends the request without an answer.
    EXPECT_TRUE(Get(cChild, "RequestType=Version&RequestType=Version").startLine.empty());
}

TEST_F(ClientRegisterPlugInTest, ChildRegistrationIsForwardedRewrittenAndRecorded)
{
    SetClientSetting("MaxChildCount", 5);
    SetClientSetting("UDPMessagePort", 40000);
    const Message answer = Get(cChild,
                               "RequestType=RegisterMe&Body=0&SequenceNumber=3&ClientVersion=10.0.1.2&MaxChildren=99"
                               "&AdapterInfo=" + cOtherAdapter + "&AdapterInfo=" + cAdapterOfChild,
                               {"x-tavrix-itclient-relay-chain: c:0(child)", "X-Tavrix-ITClient-Deployment-Serial-Number: 5",
                                "x-other-header: no", "Cookie: secret"});
    ASSERT_TRUE(parent->WaitForRequests(1));
    const Message forwarded = parent->Requests().at(0);
    EXPECT_EQ(forwarded.Method(), "GET");
    EXPECT_EQ(forwarded.Target().substr(0, forwarded.Target().find('?')), "/cgi-bin/qvtrennavar/clientregister.exe");
    EXPECT_EQ(QueryParameter(forwarded.Target(), "RequestType"), "RegisterMe60");
    EXPECT_EQ(QueryParameter(forwarded.Target(), "ParentID"), "1000");
    EXPECT_EQ(QueryParameter(forwarded.Target(), "MaxChildren"), "5");
    EXPECT_EQ(QueryParameter(forwarded.Target(), "AdapterInfo"), cAdapterOfChild);
    EXPECT_EQ(forwarded.Target().find(cOtherAdapter), std::string::npos);
    EXPECT_EQ(forwarded.Field("x-tavrix-itclient-relay-chain"), "c:0(child)");
    EXPECT_EQ(forwarded.Field("X-Tavrix-ITClient-Deployment-Serial-Number"), "5");
    EXPECT_FALSE(forwarded.HasField("x-other-header"));
    EXPECT_FALSE(forwarded.HasField("Cookie"));

    EXPECT_EQ(answer.Status(), 200);
    EXPECT_EQ(answer.Field("x-tavrix-clientregister-status"), "Success");
    EXPECT_EQ(answer.Field("x-tavrix-itclient-computerid"), "4242,1,40000,0");
    EXPECT_EQ(answer.body, "Success\r\n4242\r\n1\r\n40000\r\n0");
    EXPECT_EQ(answer.Field("x-tavrix-server"), "root");
    EXPECT_EQ(answer.Field("x-tavrix-itclient-status"), "1");
    const std::string chain = answer.Field("x-tavrix-itclient-relay-chain");
    EXPECT_EQ(chain.substr(0, 19), "r:1(root) - r:1000(");
    EXPECT_EQ(chain.back(), ')');
    EXPECT_TRUE(registrations->IsDescendant(4242));
    EXPECT_TRUE(registrations->IsDirectChildOf(4242, 1000));
}

// The settings a registration reads are read once while the store stands, not by name at every registration; a
// change on disk is in the next registration's forward and answer.
TEST_F(ClientRegisterPlugInTest, RegistrationSettingsAreReadOncePerStateOfTheFiles)
{
    SetClientSetting("MaxChildCount", 5);
    const auto registerOnce = [this](size_t seen) {
        const Message answer = Get(cChild, "RequestType=RegisterMe&Body=0&SequenceNumber=3&ClientVersion=10.0.1.2");
        EXPECT_TRUE(parent->WaitForRequests(seen));
        return answer;
    };
    registerOnce(1);
    const uint64_t reads = RegistrationSettingsReads();
    for (size_t i = 2; i <= 6; ++i) {
        const Message answer = registerOnce(i);
        EXPECT_EQ(answer.Field("x-tavrix-itclient-computerid"), "4242,1,52311,0");
        EXPECT_EQ(QueryParameter(parent->Requests().at(i - 1).Target(), "MaxChildren"), "5");
    }
    EXPECT_LE(RegistrationSettingsReads() - reads, 1u);

    SetClientSetting("MaxChildCount", 7);
    SetClientSetting("UDPMessagePort", 40000);
    const Message changed = registerOnce(7);
    EXPECT_EQ(QueryParameter(parent->Requests().at(6).Target(), "MaxChildren"), "7");
    EXPECT_EQ(changed.Field("x-tavrix-itclient-computerid"), "4242,1,40000,0");
    EXPECT_EQ(changed.body, "Success\r\n4242\r\n1\r\n40000\r\n0");
}

class ForwardingThroughTheRelaysRequester : public PlugInTest {
protected:
    bool ForwardsThroughTheRelaysRequester() const override { return true; }
};

// Registrations one after another go to a parent that keeps connections alive over one connection, each
// forwarded and recorded: no connection (or TLS and libcurl state) is set up per registration.
TEST_F(ForwardingThroughTheRelaysRequester, RegistrationsShareOneKeptAliveConnectionToTheParent)
{
    constexpr int cRegistrations = 40;
    for (int i = 0; i < cRegistrations; ++i) {
        ParentAnswers([i](const Message&) { return ParentSuccess(std::to_string(5000 + i) + ",1,52311,0", ""); });
        const Message answer = Get(cChild, "RequestType=RegisterMe&Body=0&SequenceNumber=" + std::to_string(i));
        ASSERT_EQ(answer.Field("x-tavrix-clientregister-status"), "Success") << i;
        ASSERT_EQ(answer.Field("x-tavrix-itclient-computerid"), std::to_string(5000 + i) + ",1,52311,0") << i;
    }
    EXPECT_EQ(parent->Requests().size(), static_cast<size_t>(cRegistrations));
    EXPECT_EQ(parent->Connections(), 1);
    EXPECT_EQ(relayRequester->PooledConnections(), 1u);
    for (int i = 0; i < cRegistrations; ++i) EXPECT_TRUE(registrations->IsDescendant(5000 + i)) << i;
}

// A registration's request type is read from the query as the parameter set reads it: the exact name, an empty
// value as none, a second value as a failure of the request.
TEST_F(ClientRegisterPlugInTest, RegistrationTypesAreDispatchedAsTheParameterSetReadsThem)
{
    ParentAnswers([](const Message&) { return ParentSuccess(); });
    struct Case {
        std::string query;
        bool forwarded;
        std::string body;  // of an answer that is not forwarded; "<reset>": none at all
    };
    const Case cases[] = {
        {"RequestType=RegisterMe&Body=7", true, ""},
        {"RequestType=registerme60&Body=7", true, ""},
        {"RequestType=InvalidateAndReRegisterMe&Body=7", true, ""},
        {"RequestType=&RequestType=RegisterMe&Body=7", true, ""},
        {"RequestType=RegisterMe&RequestType=&Body=7", true, ""},
        {"RequestType=RegisterMe&RequestType=RegisterMe&Body=7", false, "<reset>"},
        {"RequestType=RegisterMe&RequestType=Version", false, "<reset>"},
        {"requesttype=RegisterMe&Body=7", false, "\r\nError: no query parameters specified -- unknown request type\r\n"},
        {"RequestType=&Body=7", false, "\r\nError: no query parameters specified -- unknown request type\r\n"},
        {"Request%54ype=RegisterMe&Body=7", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const size_t before = parent->Requests().size();
        const Message answer = Get(cChild, c.query);
        if (c.forwarded) {
            ASSERT_TRUE(parent->WaitForRequests(before + 1));
            EXPECT_EQ(answer.Field("x-tavrix-clientregister-status"), "Success");
            const std::string target = parent->Requests().back().Target();
            EXPECT_EQ(QueryParameter(target, "Body"), "7");
            EXPECT_EQ(QueryParameter(target, "RequestType"),
                      c.query.find("Invalidate") != std::string::npos ? "InvalidateAndReRegisterMe" : "RegisterMe60");
        } else if (c.body == "<reset>") {
            EXPECT_TRUE(answer.startLine.empty());
        } else {
            EXPECT_EQ(answer.Status(), 200);
            EXPECT_EQ(answer.body, c.body);
        }
        EXPECT_EQ(parent->Requests().size(), before + (c.forwarded ? 1 : 0));
    }
    const Message posted = Send(cChild, "POST /ClientRegister?RequestType=RegisterMe&Body=7 HTTP/1.1\r\nHost: x\r\n"
                                        "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(posted.Status(), 405);
    EXPECT_EQ(parent->Requests().size(), 6u);
}

// The forwarding URL is the parent URL as the URL builder writes it with the registration's query, whatever its
// shape; the parent's URL is parsed once for a thread and then again only when the setting changes.
TEST_F(ClientRegisterPlugInTest, ForwardingURLsFollowTheParentSettingAndItsShape)
{
    ParentAnswers([](const Message&) { return ParentSuccess(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(parent->Port());
    const std::string childAddress = cChild;
    const IPAddressUnified child = TryTextToIPAddress(ConstData(childAddress.data(), childAddress.size()));
    struct Case {
        std::string parentURL;
        std::string path;  // as the parent receives it
    };
    const Case cases[] = {
        {base + "/cgi-bin/qvtrennavar/clientregister.exe?stale=1", "/cgi-bin/qvtrennavar/clientregister.exe"},
        {base + "/a/./b/../reg.exe#part", "/a/reg.exe"},
        {base + "/cgi-bin/qvtrennavar/clientregister.exe", "/cgi-bin/qvtrennavar/clientregister.exe"},
        {base, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parentURL);
        SetParentURL(c.parentURL);
        const uint64_t builds = ClientRegisterPlugIn::ForwardingBaseBuilds();
        const size_t before = parent->Requests().size();
        constexpr int cRegistrations = 5;
        for (int i = 0; i < cRegistrations; ++i) {
            const std::string url = "/cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=RegisterMe&Body=7&SequenceNumber=" +
                                    std::to_string(i);
            const HTTPResponse answer =
                plugIn->HandleRegisterMe(URL(HTTPText::Ref(url)), child, HTTPHeaders(), false);
            EXPECT_EQ(HTTPText::Std(answer.headers.ValueOrEmpty(U8("x-tavrix-clientregister-status"))), "Success");
        }
        EXPECT_EQ(ClientRegisterPlugIn::ForwardingBaseBuilds() - builds, 1u);
        ASSERT_TRUE(parent->WaitForRequests(before + cRegistrations));
        const std::vector<Message> requests = parent->Requests();
        for (int i = 0; i < cRegistrations; ++i)
            EXPECT_EQ(requests.at(before + i).Target(),
                      c.path + "?RequestType=RegisterMe60&ClientVersion=0.0.0.0&Body=7&SequenceNumber=" +
                          std::to_string(i) + "&ParentID=1000");
    }
    // A parent URL the builder refuses fails every registration: none goes out with the pieces kept before it.
    SetParentURL("http://127.0.0.1:12ab/cgi-bin/qvtrennavar/clientregister.exe");
    const size_t before = parent->Requests().size();
    const URL url(U8("/cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=RegisterMe&Body=7"));
    for (int i = 0; i < 2; ++i) EXPECT_ANY_THROW(plugIn->HandleRegisterMe(url, child, HTTPHeaders(), false)) << i;
    EXPECT_EQ(parent->Requests().size(), before);
}

TEST_F(ClientRegisterPlugInTest, ParentRefusalsAndFailuresRecordNothing)
{
    ParentAnswers([](const Message&) {
        return stubparent::Response(200, "OK", "TooManyChildren\r\n",
                                    {{"x-tavrix-clientregister-status", "TooManyChildren"},
                                     {"x-tavrix-clientregister-toomanychildren", "1"},
                                     {"x-tavrix-itclient-computerid", "4242,1,52311,0"}});
    });
    const Message refused = Get(cChild, "RequestType=RegisterMe&Body=4242", {"x-tavrix-itclient-relay-chain: c:0(x)"});
    EXPECT_EQ(refused.Status(), 200);
    EXPECT_EQ(refused.body, "TooManyChildren\r\n");
    EXPECT_EQ(refused.Field("x-tavrix-clientregister-status"), "TooManyChildren");
    EXPECT_EQ(refused.Field("x-tavrix-clientregister-toomanychildren"), "1");
    EXPECT_FALSE(refused.HasField("x-tavrix-itclient-computerid"));
    // The parent sent no chain: none is passed down, though the client sent one.
    EXPECT_FALSE(refused.HasField("x-tavrix-itclient-relay-chain"));
    EXPECT_FALSE(registrations->Exists(4242));

    // A parent error and a success without a computer ID end the request without an answer.
    ParentAnswers([](const Message&) { return stubparent::Response(500, "Internal Server Error", "no"); });
    EXPECT_TRUE(Get(cChild, "RequestType=RegisterMe&Body=4242").startLine.empty());
    ParentAnswers([](const Message&) {
        return stubparent::Response(200, "OK", "Success\r\n", {{"x-tavrix-clientregister-status", "Success"}});
    });
    EXPECT_TRUE(Get(cChild, "RequestType=RegisterMe&Body=4242").startLine.empty());
    EXPECT_FALSE(registrations->Exists(4242));
    EXPECT_EQ(parent->Requests().size(), 3u);
}

TEST_F(ClientRegisterPlugInTest, TheRelaysOwnLimitsRefuseBeforeForwarding)
{
    SetClientSetting("MinHopEstimateLimit", 2);
    SetClientSetting("MaxHopEstimateLimit", 4);
    struct Case {
        std::string query;
        std::string bodyTail;  // after "RelayRejectClient\r\n"; "" when forwarded
    };
    const Case cases[] = {
        {"MinHops=3", "This relay only accepts clients with minhop counts <= 2 and maxhop counts <= 4\r\n"},
        {"MaxHops=5", "This relay only accepts clients with minhop counts <= 2 and maxhop counts <= 4\r\n"},
        {"MinHops=2&MaxHops=4", ""},
        {"Root=http%3A%2F%2Froot.example.test%3A52312", "Error: Different Deployment.\r\n"},
        {"Root=http%3A%2F%2Froot.example.test%3A52311", ""},
        {"MinRelayVersion=10.0.1.0",
         "This relay has version 10.0.0.0, which does not meet the version required by the client.\r\n"},
        {"MinRelayVersion=10.0.0.0", ""},
    };
    std::size_t forwards = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Message answer = Get(cChild, "RequestType=RegisterMe&Body=0&" + c.query);
        EXPECT_EQ(answer.Status(), 200);
        if (c.bodyTail.empty()) {
            ++forwards;
            EXPECT_EQ(answer.Field("x-tavrix-clientregister-status"), "Success");
        } else {
            EXPECT_EQ(answer.body, "RelayRejectClient\r\n" + c.bodyTail);
            EXPECT_EQ(answer.Field("x-tavrix-clientregister-status"), "RelayRejectClient");
        }
        EXPECT_EQ(parent->Requests().size(), forwards);
    }
    // A deployment serial number other than the masthead's is a different deployment.
    const Message serial = Get(cChild, "RequestType=RegisterMe&Body=0", {"x-tavrix-itclient-deployment-serial-number: 6",
                                                                          "x-tavrix-itclient-relay-chain: c:1(a)"});
    EXPECT_EQ(serial.body, "RelayRejectClient\r\nError: Different Deployment.\r\n");
    EXPECT_EQ(serial.Field("x-tavrix-itclient-relay-chain").substr(0, 7), "r:1000(");
}

TEST_F(ClientRegisterPlugInTest, TheLocalClientRegistersThroughTheParentItNames)
{
    stubparent::StubParent newParent([](const Message&) { return ParentSuccess("1000,1,52311,0", ""); });
    const std::string base = "http://127.0.0.1:" + std::to_string(newParent.Port());
    const Message answer = Get("127.0.0.1", "RequestType=RegisterMe&Body=1000&MinHops=9",
                               {"__Relay_Control_Server1: " + base + "/somewhere?a=1"});
    EXPECT_EQ(answer.Field("x-tavrix-clientregister-status"), "Success");
    ASSERT_EQ(newParent.Requests().size(), 1u);
    const std::string target = newParent.Requests().at(0).Target();
    EXPECT_EQ(target.substr(0, target.find('?')), "/cgi-bin/qvtrennavar/clientregister.exe");
    EXPECT_EQ(QueryParameter(target, "IsRelay"), "1");
    EXPECT_EQ(QueryParameter(target, "RelayVersion"), "10.0.0.0");
    EXPECT_EQ(QueryParameter(target, "ParentID"), "<absent>");
    EXPECT_TRUE(parent->Requests().empty());
    EXPECT_EQ(Text(cConfigurationClient, "Trennavar Server", "ClientRegister", "ParentRelayURL"),
              base + "/cgi-bin/qvtrennavar/clientregister.exe?a=1");
    EXPECT_EQ(Text(cConfigurationClient, "KIVRelay", "PostResults", "ParentRelayURL"),
              base + "/cgi-bin/qvtrennavar/PostResults.exe?a=1");
    EXPECT_EQ(Text(cConfigurationClient, "KIVGather", "Comm", "ParentRelayURL"),
              base + "/cgi-bin/qvtrennavar/KIVGatherMirror.exe?a=1");
    EXPECT_EQ(Text(cConfigurationClient, "KIVRelay", "UploadManager", "ParentRelayHost"), base + "/somewhere?a=1");
    EXPECT_EQ(Text(cConfigurationServer, "Trennavar Server", "GatherService", "DownloadMirror URL"),
              base + "/qvmirror/downloads/?a=1");
    EXPECT_TRUE(registrations->Exists(1000));

    // A target that is no http(s) URL with a host is not believed: the client's own setting is used.
    SetText(cConfigurationClientPrivate, "Relay", "Control", "Server1", base);
    Get("127.0.0.1", "RequestType=RegisterMe&Body=1000", {"__Relay_Control_Server1: file:///etc/passwd"});
    EXPECT_EQ(newParent.Requests().size(), 2u);
    // With RequiresProxy the loopback request is an ordinary child: the configured parent, no limit checks.
    SetParentURL(parent->URL("/cgi-bin/qvtrennavar/clientregister.exe"));
    Get("127.0.0.1", "RequestType=RegisterMe&Body=7&RequiresProxy=1&MinHops=9",
        {"__Relay_Control_Server1: " + base});
    EXPECT_EQ(parent->Requests().size(), 1u);
    EXPECT_EQ(newParent.Requests().size(), 2u);
}

TEST_F(ClientRegisterPlugInTest, ChildRelaysWaitWhileTheLocalClientRegisters)
{
    plugIn->StartLocalClientRegistration();
    const Message relay = Get(cChild, "RequestType=RegisterMe&Body=0&IsRelay=1");
    EXPECT_EQ(relay.body, "\r\nRelay is temporarily rejecting registration requests as it updates its parent "
                          "registration information.\r\n");
    EXPECT_FALSE(relay.HasField("x-tavrix-clientregister-status"));
    EXPECT_EQ(Get(cChild, "RequestType=RegisterMe&Body=0").Field("x-tavrix-clientregister-status"), "Success");
    plugIn->EndLocalClientRegistration();
    EXPECT_EQ(Get(cChild, "RequestType=RegisterMe&Body=0&IsRelay=1").Field("x-tavrix-clientregister-status"),
              "Success");
}

TEST_F(ClientRegisterPlugInTest, HttpsRuleAndPersistentConnectionAnswer)
{
    neighbours.httpsSwitch = true;
    const Message redirected = Get(cChild, "RequestType=RegisterMe&Body=0");
    EXPECT_EQ(redirected.Status(), 301);
    EXPECT_EQ(redirected.Field("Location").substr(0, 8), "https://");
    EXPECT_EQ(redirected.Field("x-tavrix-itclient-status"), "0");
    EXPECT_TRUE(parent->Requests().empty());

    // From loopback the rule does not apply; the forward goes to the parent over https even though the setting
    // says http. (The stub's development certificate is not trusted by the upstream client: no answer.)
    const std::string pki = std::string(KIV_SOURCE_DIR) + "/tools/pki/dev/";
    stubparent::StubParent tlsParent([](const Message&) { return ParentSuccess(); }, pki + "relay.cert.pem",
                                     pki + "relay.key.pem");
    SetParentURL(tlsParent.URL("/cgi-bin/qvtrennavar/clientregister.exe"));
    EXPECT_TRUE(Get("127.0.0.1", "RequestType=RegisterMe&Body=0&RequiresProxy=1").startLine.empty());
    EXPECT_GE(tlsParent.TLSConnections(), 1);
    SetParentURL(parent->URL("/cgi-bin/qvtrennavar/clientregister.exe"));
    neighbours.httpsSwitch = false;
    const Message persistent = Get(cChild, "RequestType=RegisterMe&Body=0", {"x-kiv-persistent-connection: 1"});
    EXPECT_EQ(persistent.Field("x-kiv-persistent-connection"), "3");
}

TEST_F(ClientRegisterPlugInTest, NotificationsOnlyFromTheParentOrLoopback)
{
    EXPECT_EQ(Get(cChild, "RequestType=NotifyClient&ComputerID=5&Body=ForceRefresh").Status(), 403);
    EXPECT_TRUE(neighbours.Queued().empty());
    const Message local = Get("127.0.0.1", "RequestType=NotifyAllClients&Body=ForceRefresh");
    EXPECT_EQ(local.body, "Success\r\n1\r\n");
    SetParentURL("http://127.0.0.3:52311/cgi-bin/qvtrennavar/clientregister.exe");
    EXPECT_EQ(Get("127.0.0.3", "RequestType=notifyclient&ComputerID=5&Body=ForceRefresh").body, "Success\r\n1\r\n");
    EXPECT_EQ(Get("127.0.0.4", "RequestType=NotifyClient").Status(), 403);
    EXPECT_EQ(neighbours.Queued(), (std::vector<std::string>{"NotifyAllClients", "notifyclient"}));
}

TEST_F(ClientRegisterPlugInTest, AnUnreadableNotificationIsAnsweredWithWhatIsMissing)
{
    const struct {
        std::string query;
        std::string body;
    } cases[] = {
        {"RequestType=NotifyClient", "\r\nError: the request names no \"Body\" (the command) and \"ComputerID\" (the computer)\r\n"},
        {"RequestType=NotifyClient&Body=ForceRefresh", "\r\nError: the request names no \"ComputerID\" (the computer)\r\n"},
        {"RequestType=NotifyAllClients&ComputerID=5", "\r\nError: the request names no \"Body\" (the command)\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Message answer = Get("127.0.0.1", c.query);
        EXPECT_EQ(answer.Status(), 400);
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.Field("Content-Type"), "text/plain; charset=UTF-8");
        EXPECT_EQ(answer.Field("x-tavrix-itclient-status"), "0");
    }
    EXPECT_TRUE(neighbours.Queued().empty());
}

TEST_F(ClientRegisterPlugInTest, FetchCommandsConsumesTheHistoryOnce)
{
    PendingClientCommands commands;
    commands.registerFlag = true;
    commands.forceRefresh = true;
    commands.resendReport = true;
    commands.resendLower = 4;
    commands.resendUpper = 9;
    neighbours.pending[42] = commands;
    neighbours.sites["http://b.example.test/site"] = {12, 0};
    neighbours.sites["http://a.example.test/site"] = {3, 987654};
    const std::string sites = "x-kiv-command-hasiteversion: http://a.example.test/site 1 987654\r\n"
                              "x-kiv-command-hasiteversion: http://b.example.test/site 0 12\r\n"
                              "x-kiv-command-hasiteversion: "
                              "http://root.example.test:52311/cgi-bin/kivgather.exe/mailboxsite42 1 77\r\n";
    const std::string first = Get(cChild, "RequestType=FetchCommands&ComputerID=42").body;
    const std::size_t end = first.find("x-kiv-command-hasiteversion");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(first.substr(end), sites);
    const std::string commandLines = first.substr(0, end);
    EXPECT_EQ(commandLines.find("x-kiv-command-register: "), 0u);
    EXPECT_NE(commandLines.find(" 0\r\nx-kiv-command-resendreport: "), std::string::npos);
    EXPECT_EQ(commandLines.substr(commandLines.size() - 6), " 4 9\r\n");
    EXPECT_EQ(Get(cChild, "RequestType=FetchCommands&ComputerID=42").body, sites);

    // A certified computer polls only for itself; another's commands stay queued.
    neighbours.pending[43] = commands;
    CGIParameterMgr parameters(URL(U8("http://x/ClientRegister?RequestType=FetchCommands&ComputerID=43")));
    EXPECT_EQ(plugIn->HandleFetchCommands(parameters, NullOr<uint64_t>(42)).status, 403u);
    EXPECT_EQ(neighbours.pending.count(43), 1u);
    EXPECT_NE(plugIn->HandleFetchCommands(parameters, NullOr<uint64_t>(43)).body.find("x-kiv-command-register"),
              std::string::npos);
}

class RegistrationAnswers : public RegistrationTest {};

TEST_F(RegistrationAnswers, UDPPortReplacement)
{
    SetClientSetting("UDPMessagePort", 40000);
    struct Case {
        std::string in;
        std::string header;
        std::string body;
    };
    const Case cases[] = {
        {"12,1,52311,0", "12,1,40000,0", "12,1,52311,0"},
        {"12, 1", "12,1", "12, 1"},
        {" a ,, b ,c,", "a,b,40000", "a ,, b ,c,"},
        {"l1\r\nl2\r\n\r\n l3 \r\nl4\r\nl5\r\n", "l1\r\nl2\r\n\r\n l3 \r\nl4\r\nl5",
         "l1\r\nl2\r\nl3\r\n40000\r\nl5"},
        {"l1\r\n l2\r\nl3\r\n", "l1\r\n l2\r\nl3", "l1\r\nl2\r\nl3"},
        {"", "", ""},
        {"\t,  ,x, y ,z", "x,y,40000", ",  ,x, y ,z"},
        {"\r\n\r\na\r\nb\r\nc\r\nlonger than a port\r\n \r\ne", "a\r\nb\r\nc\r\nlonger than a port\r\n \r\ne",
         "a\r\nb\r\nc\r\n40000\r\ne"},
        // A separator's first byte just before a whole separator, and a lone one at the end.
        {"a\r\r\nb\r\nc\r\nd\r\ne\r", "a\r\r\nb\r\nc\r\nd\r\ne", "a\r\nb\r\nc\r\n40000\r\ne"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ClientRegisterPlugIn::ReplaceUDPPortInHeader(c.in), c.header);
        EXPECT_EQ(ClientRegisterPlugIn::ReplaceUDPPortInBody(c.in), c.body);
    }
}

}  // namespace
