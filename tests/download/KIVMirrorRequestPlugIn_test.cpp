// The download mirror request page answering real requests through an HTTP server on a loopback port, over
// a real download-state file, with fixed reports; and its retry over the state and a real download manager.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadMirrorRetry.h"
#include "download/DownloadStateFixture.h"
#include "download/DownloadPlugInServerTest.h"
#include "download/DownloadTestSupport.h"
#include "download/KIVMirrorRequestPlugIn.h"
#include "downloadplugins/DownloadVerification.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/loop/ServerSocket.h"
#include "platform/FileOperations.h"
#include "platform/ZlibFilter.h"
#include "settings/SettingValueFunctions.h"
#include "support/HTTPTestClient.h"

using namespace downloadtest;

namespace {

// The report the test sets; optionally holds each caller until released.
class FixedReports : public DownloadMirrorReportSource {
public:
    void CreateDownloadReport(std::vector<DownloadMirrorActionStatus>& out, const DownloadSettingsProvider&,
                              const DownloadCache&, const DownloadState&) const override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
        out.insert(out.end(), report.begin(), report.end());
    }
    void WaitEntered(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered >= n; }));
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }

    std::vector<DownloadMirrorActionStatus> report;
    bool hold = false;
    mutable int entered = 0;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
};

URL Url(const std::string& text) { return URL(FixtureText(text)); }

DownloadMirrorActionStatus Action(ActionID id, DownloadMirrorActionStatus::EnumState state, bool active = false)
{
    DownloadMirrorActionStatus status;
    status.actionID = id;
    status.state = state;
    status.isActive = active;
    DownloadMirrorDownload download{DownloadRequestTarget::Indexed(id, 1, Url("http://s.example.test/a<b>&c"),
                                                                   NullOr<OpenSSLHashValue>(), 30u),
                                    DownloadStatus(), false, NullOr<uint64_t>(), NullOr<uint64_t>(),
                                    NullOr<uint32_t>(), 3};
    if (active) {
        download.bytesDownloaded = 10u;
        download.totalBytes = 30u;
    }
    status.downloads.push_back(download);
    if (state == DownloadMirrorActionStatus::Failed) status.error = CopiedUString<UTF8>(U8("Error <timeout>\r\n"));
    return status;
}

using testpeer::Connect;

void Send(int fd, const std::string& method, const std::string& path, const std::string& extra)
{
    const std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n";
    ::send(fd, request.data(), request.size(), 0);
}

// Everything until the server closes (60 s at most).
std::string ReadAll(int fd)
{
    std::string response;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        response.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return response;
}

std::string Request(uint16_t port, const std::string& path, const std::string& method = "GET",
                    const std::string& extra = "")
{
    return testpeer::ExchangeUntilClosed(
        port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n");
}

std::string BodyOf(const std::string& response)
{
    const size_t head = response.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : response.substr(head + 4);
}

bool HasStatus(const std::string& response, int status)
{
    return response.rfind("HTTP/1.1 " + std::to_string(status), 0) == 0;
}

bool HasHeader(const std::string& response, const std::string& line)
{
    const std::string head = response.substr(0, response.find("\r\n\r\n"));
    std::string lower = head, wanted = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("\r\n" + wanted + "\r\n") != std::string::npos;
}

class MirrorRequestTest : public DownloadPlugInServerTest {
protected:
    void SetUp() override
    {
        settings.retryInterval = 30 * 86400 * TimeInterval::Second();
        DownloadPlugInServerTest::SetUp();
    }
    // Sequential requests need a limit above the default of one: a request thread gives its admission back only
    // after the client has seen its answer end, so the next request could find it still taken.
    void StartServer(bool oneAtATime = false)
    {
        if (!oneAtATime) {
            ASSERT_TRUE(SetSettingValueNumeric(U8("_HTTPServer_ThreadLimit_KIVMirrorRequest"), 8));
        }
        registry.Register(std::make_unique<KIVMirrorRequestPlugIn>(settings, *cache, *manager, reports));
        DownloadPlugInServerTest::StartServer();
    }
    void TearDown() override
    {
        reports.Release();
        DownloadPlugInServerTest::TearDown();
    }

    FixedReports reports;
};

const char kLink7[] = "<A HREF=\"/cgi-bin/qvtrennavar/KIVMirrorRequest.exe/-retry?id=7\">Retry Mirror Request</A>";

}  // namespace

TEST_F(MirrorRequestTest, TheHTMLReportBySectionsSortedWithRetryLinks)
{
    reports.report = {Action(7, DownloadMirrorActionStatus::Failed), Action(3, DownloadMirrorActionStatus::Failed),
                      Action(12, DownloadMirrorActionStatus::Failed), Action(5, DownloadMirrorActionStatus::Ready),
                      Action(9, DownloadMirrorActionStatus::InProgress, false),
                      Action(8, DownloadMirrorActionStatus::InProgress, true),
                      Action(4, DownloadMirrorActionStatus::Pending)};
    StartServer();
    for (const std::string path : {"/cgi-bin/qvtrennavar/KIVMirrorRequest.exe", "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe/",
                                   "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe/-Report"}) {
        SCOPED_TRACE(path);
        const std::string response = Request(port, path);
        ASSERT_TRUE(HasStatus(response, 200)) << response;
        EXPECT_TRUE(HasHeader(response, "Content-Type: text/html"));
        const std::string body = BodyOf(response);
        EXPECT_NE(body.find("<TITLE>Download Status Report</TITLE>"), std::string::npos);
        const size_t failed = body.find("<P><b>Failed:</b>"), ready = body.find("<P><b>Ready:</b>"),
                     inProcess = body.find("<P><b>In process:</b>"), pending = body.find("<P><b>Pending:</b>");
        ASSERT_NE(failed, std::string::npos);
        EXPECT_LT(failed, ready);
        EXPECT_LT(ready, inProcess);
        EXPECT_LT(inProcess, pending);
        const size_t a3 = body.find("<P>Action: 3 "), a7 = body.find("<P>Action: 7 "), a12 = body.find("<P>Action: 12 ");
        EXPECT_LT(failed, a3);
        EXPECT_LT(a3, a7);
        EXPECT_LT(a7, a12);
        EXPECT_LT(a12, ready);
        EXPECT_NE(body.find(std::string("<P>Action: 7 ") + kLink7), std::string::npos);
        // Active first, then waiting; text escaped.
        EXPECT_LT(body.find("<P>Action: 8 downloading<br>url 1 10 bytes of 30: http://s.example.test/a&lt;b&gt;&amp;c"),
                  body.find("<P>Action: 9 waiting for retry<br>url 1: "));
        EXPECT_NE(body.find("<br>Error Status: Error &lt;timeout&gt;\r\n"), std::string::npos);
        EXPECT_EQ(body.find("-retry?id=5"), std::string::npos);
        EXPECT_EQ(body.substr(body.size() - 14), "</BODY></HTML>");
    }

    // At the plug-in's bare name there is no base for links.
    const std::string bare = BodyOf(Request(port, "/KIVMirrorRequest"));
    EXPECT_NE(bare.find("<P>Action: 7<br>url 1"), std::string::npos) << bare;
    EXPECT_EQ(bare.find("Retry Mirror Request"), std::string::npos);
}

TEST_F(MirrorRequestTest, ShortAnswersAndTheXMLReport)
{
    reports.report = {Action(7, DownloadMirrorActionStatus::Failed), Action(3, DownloadMirrorActionStatus::Ready)};
    StartServer();
    const std::string invalid = Request(port, "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe/-foo");
    EXPECT_TRUE(HasStatus(invalid, 200));
    EXPECT_TRUE(HasHeader(invalid, "x-kiv-download-mirror-status: 9"));
    EXPECT_EQ(BodyOf(invalid), "<HTML><HEAD>\r\n<TITLE>Configuration message</TITLE>\r\n</HEAD><BODY>\r\n<P>\r\n"
                               "invalid command\r\n</BODY></HTML>\r\n");
    const std::string version = Request(port, "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe/-VERSION");
    EXPECT_TRUE(HasHeader(version, "x-kiv-download-mirror-status: 1"));
    EXPECT_NE(BodyOf(version).find("KIVMirrorRequest version 10.0.0.0\r\n"), std::string::npos);

    const std::string text = Request(port, "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe/-textreport");
    EXPECT_TRUE(HasHeader(text, "Content-Type: text/xml"));
    const std::string xml = BodyOf(text);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << xml;
    // The report's own order, not sorted.
    EXPECT_LT(xml.find("<ActionID>7</ActionID>"), xml.find("<ActionID>3</ActionID>"));
    EXPECT_NE(xml.find("<State>Failed</State>"), std::string::npos);
    EXPECT_NE(xml.find("<Error></Error>"), std::string::npos);  // the Ready action's empty error
    EXPECT_NE(xml.find("<Date>Thu, 01 Jan 1970 00:00:00 +0000</Date>"), std::string::npos);
    EXPECT_NE(xml.find("<URL><![CDATA[http://s.example.test/a<b>&c]]></URL>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<BytesDownloaded>"), std::string::npos);
    EXPECT_EQ(xml.substr(xml.size() - 17), "</DownloadReport>");

    const std::string compressed = Request(port, "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe/-compressedtextreport");
    EXPECT_TRUE(HasHeader(compressed, "Content-Encoding: deflate"));
    const std::string deflated = BodyOf(compressed);
    EXPECT_EQ(Decompress(ConstData(deflated.data(), deflated.size())), xml);

    reports.report.clear();
    const std::string empty = BodyOf(Request(port, "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe/-textreport"));
    EXPECT_NE(empty.find("<DownloadReport></DownloadReport>"), std::string::npos) << empty;
}

TEST_F(MirrorRequestTest, OneRequestAtATimeByDefault)
{
    reports.hold = true;
    StartServer(true);
    const int first = Connect(port);
    Send(first, "GET", "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe", "");
    reports.WaitEntered(1);
    const std::string second = Request(port, "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe");
    EXPECT_TRUE(HasStatus(second, 503)) << second;
    reports.Release();
    EXPECT_TRUE(HasStatus(ReadAll(first), 200));
}

TEST_F(MirrorRequestTest, AFailingReportIsAFixed500)
{
    StartServer();
    // The state database cannot be opened: a folder stands where it should be.
    ::unlink(FixtureString(settings.DownloadStateLocation().PathRef()).c_str());
    CreateDirectoryTree(settings.DownloadStateLocation());
    const std::string response = Request(port, "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe");
    EXPECT_TRUE(HasStatus(response, 500)) << response;
    EXPECT_EQ(BodyOf(response), KIVMirrorRequestPlugIn::cFailureBody);
}

TEST_F(MirrorRequestTest, RetryRequestsAndTheirAnswers)
{
    const DownloadRequestTarget failed = DownloadRequestTarget::Indexed(7, 1, Url("http://s.example.test/1"),
                                                                        NullOr<OpenSSLHashValue>(), 10u);
    const DownloadRequestTarget done = DownloadRequestTarget::Indexed(7, 2, Url("http://s.example.test/2"),
                                                                      NullOr<OpenSSLHashValue>(), 10u);
    {
        DownloadState state(settings);
        state.SetIndexedDownloads(7, {failed, done});
        state.MarkFailed(failed, DownloadError(DownloadError::Generic, U8("cut")));
        state.MarkQueued(done);
    }
    StartServer();
    const std::string base = "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe/-retry";
    const struct {
        std::string method, query;
        const char* code;
        const char* message;
    } cases[] = {
        {"POST", "?id=7", "11", "Incorrect submit method."},
        {"GET", "", "14", "Missing required parameter(s)."},
        {"GET", "?", "14", "Missing action id."},
        {"GET", "?id=5&id=", "14", "Missing action id."},
        {"GET", "?id=0", "14", "Invalid action id."},
        {"GET", "?id=abc", "14", "Invalid action id."},
        {"GET", "?id=4294967296", "14", "Invalid action id."},
        {"GET", "?id=8", "1", "That download has not failed."},
        {"GET", "?ID=5&id=7", "1", "Request retry started."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.query);
        const std::string response = Request(port, base + c.query, c.method);
        EXPECT_TRUE(HasStatus(response, 200)) << response;
        EXPECT_TRUE(HasHeader(response, std::string("x-kiv-download-mirror-status: ") + c.code)) << response;
        EXPECT_NE(BodyOf(response).find(std::string("<P>\r\n") + c.message + "\r\n"), std::string::npos) << response;
    }
    // Another site's page may not start it; the report's own page may.
    EXPECT_TRUE(HasStatus(Request(port, base + "?id=7", "GET", "Referer: http://evil.example.test/\r\n"), 401));
    EXPECT_NE(BodyOf(Request(port, base + "?id=7", "GET",
                             "Referer: http://127.0.0.1/cgi-bin/qvtrennavar/KIVMirrorRequest.exe\r\n"))
                  .find("Request retry started."),
              std::string::npos);
}

TEST_F(MirrorRequestTest, OnlyFailedDownloadsAreQueuedToStartNow)
{
    class RecordingDownloader : public Downloader {
    public:
        void StartDownload(const DownloadRequestTarget& target, const FileLocation&, ThreadGroup&,
                           ThreadInterruptor&) override
        {
            started.push_back(target);
        }
        std::vector<DownloadRequestTarget> started;
    } downloader;
    manager->SetDownloader(&downloader);
    manager->Resume();
    settings.maxJobs = 10;
    std::vector<DownloadRequestTarget> indexed;
    for (uint32_t i = 1; i <= 5; ++i)
        indexed.push_back(DownloadRequestTarget::Indexed(7, i, Url("http://s.example.test/" + std::to_string(i)),
                                                         NullOr<OpenSSLHashValue>(), 10u));
    const DownloadRequestTarget dynamic =
        DownloadRequestTarget::Dynamic(7, SHA1(0x11), 10u, Url("http://s.example.test/dynamic"));
    {
        DownloadState state(settings);
        state.SetIndexedDownloads(7, indexed);
        for (uint32_t i : {0u, 1u, 4u}) state.MarkFailed(indexed[i], DownloadError(DownloadError::Generic, U8("x")));
        for (uint32_t i : {2u, 3u}) state.MarkQueued(indexed[i]);  // neither new nor failed
        state.MarkFailed(dynamic, DownloadError(DownloadError::Generic, U8("x")));
    }
    manager->DoWork();
    EXPECT_TRUE(downloader.started.empty());  // the retry interval holds them back

    EXPECT_TRUE(ProcessDownloadMirrorRetryByIndexes(7, settings, *manager, {2, 5}));
    manager->DoWork();
    EXPECT_EQ(downloader.started, (std::vector<DownloadRequestTarget>{indexed[1], indexed[4]}));
    EXPECT_FALSE(ProcessDownloadMirrorRetryByIndexes(7, settings, *manager, {3}));

    downloader.started.clear();
    EXPECT_TRUE(ProcessDownloadMirrorRetry(7, settings, *manager));
    manager->DoWork();
    EXPECT_EQ(downloader.started, (std::vector<DownloadRequestTarget>{indexed[0], dynamic}));
    EXPECT_FALSE(ProcessDownloadMirrorRetry(8, settings, *manager));
}
