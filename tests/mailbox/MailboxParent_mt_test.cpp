// A parent relay on loopback: its "mailbox-request" plug-in answered from a real store, and the mailbox files
// and certificates of its web root; a child's gather exchange against it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "MailboxTestSupport.h"
#include "core/DataReader.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "logging/CapturedLog.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/loop/ServerSocket.h"
#include "http/client/HTTPRequester.h"
#include "http/client/UnexpectedHTTPResponse.h"
#include "crypto/EVPInitializer.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/OpenSSLInitialization.h"
#include "mailbox/MailboxGather.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxLog.h"
#include "platform/TaskScheduler.h"
#include "mailbox/MailboxPlugIn.h"
#include "platform/FileOperations.h"
#include "mailbox/MailboxResponseFormat.h"
#include "mailbox/MailboxState.h"
#include "mailbox/RelayMailboxDatabase.h"
#include "notify/TryParseJSONBody.h"
#include "platform/ZlibFilter.h"

using namespace mailboxtest;

namespace {

// Instant counts microseconds, hence the factor of 1000000, and the LL keeps the product in 64
// bits. Offsets added to it below read the same way: 5000000 is 5 seconds and 86400000000 is one
// day.
const Instant kEpoch(1796083200LL * 1000000);

// Points KIV_ROOT at a temporary directory for the life of the object. The variable belongs to the
// whole process, so the fixture declares this member first: it is set before the other members are
// built and unset after they are gone.
class RootScope {
public:
    RootScope()
    {
        ::setenv("KIV_ROOT", dir.Path().c_str(), 1);
        // mkdir makes one level at a time, so each parent has to come before its child in this
        // list.
        for (const char* d : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
            ::mkdir((dir.Path() + d).c_str(), 0755);
        WriteFile(dir.Path() + "/var/opt/KIVRelay/kivrelay.config", "");
        WriteFile(dir.Path() + "/var/opt/KIVClient/kivclient.config", "");
    }
    // The destructor body runs before dir is destroyed, so the variable is cleared while the
    // directory it names still exists.
    ~RootScope() { ::unsetenv("KIV_ROOT"); }
    TemporaryDirectory dir;
};

// The parent's registrations, recording the computers of each request it decides (one call per request).
class RecordingDescendants : public Descendants {
public:
    using Descendants::Descendants;
    std::set<uint64_t> SelectDescendants(const std::vector<uint64_t>& ids) override
    {
        {
            // The lock covers only the recording. The base class decides after it is released, so
            // a call can be visible in Calls() before its request has been answered.
            std::lock_guard<std::mutex> hold(m_mutex);
            m_calls.push_back(ids);
        }
        return Descendants::SelectDescendants(ids);
    }
    // Returns a copy made under the lock, because the server's thread may append while the test
    // reads.
    std::vector<std::vector<uint64_t>> Calls()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<uint64_t>> m_calls;
};

// Runs a real HTTPServer on its own thread over the parent's store. Members are built in
// declaration order, and state needs base, store and registrations to exist before it, so
// reordering the declarations would break construction.
class MailboxServer : public ::testing::Test {
protected:
    MailboxServer()
    {
        // The parent starts with a mailbox for computer 10 at version 2,2. Computer 20 is
        // registered too but has nothing stored, which is what makes the plug-in queue it when a
        // child asks.
        MailboxResponse held{NullOr<Instant>(kEpoch)};
        held.computers.emplace_back(10, Version({2, 2}), Instant(kEpoch.Microseconds() + 5000000));
        store.Commit(held);
        registry.Register(std::make_unique<MailboxPlugIn>(state));

        configuration.SetDefaults();
        configuration.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
        // Port 0 lets the kernel pick a free port, so parallel test programs do not collide.
        // getsockname below reads back the number chosen.
        configuration.PortNumber = 0;
        configuration.ServerRootPath = FileLocation(Ref(web.Path()));
        // A throw here skips the destructor, which is harmless for the thread since it has not
        // been started yet.
        if (!TryBindWithRetry(configuration, stop, &sockets))
            throw std::runtime_error("bind");
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(sockets.front()->Descriptor(), reinterpret_cast<sockaddr*>(&address), &length);
        // The kernel reports the port in network byte order; Exchange and Parent need it in host
        // order.
        port = ntohs(address.sin_port);
        server = std::make_unique<HTTPServer>(configuration, registry, stop, &sockets);
        // Started last, when everything that Run uses has been built.
        thread = std::thread([this] { server->Run(); });
    }
    ~MailboxServer() override
    {
        // The event has to be set before the join, or Run would not be told to end. The join has
        // to come before the members go, because destroying a joinable std::thread terminates the
        // program.
        stop.SetEvent();
        thread.join();
    }

    // One HTTP/1.0 exchange: everything the server sent until it closed. Without length, the headers carry a
    // Content-Length of their own, the body is not all sent, and the exchange ends with the answer's head.
    std::string Exchange(const std::string& method, const std::string& headers, const std::string& body,
                         bool length = true) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            throw std::runtime_error("connect");
        }
        const std::string request = method + " /mailbox-request HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers +
                                    (length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
                                    "\r\n" + body;
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string response;
        char buffer[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Zero means the minute passed and a negative value means an error. Either way the
            // text received so far is returned, and the caller's check of the status line shows
            // the failure.
            if (::poll(&p, 1, 60000) <= 0)  // HTTP/1.0: the server closes; the minute only bounds a fault
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            response.append(buffer, static_cast<std::size_t>(n));
            // Searches all that has arrived and not just the last piece, since the blank line can
            // be split between two reads.
            if (!length && response.find("\r\n\r\n") != std::string::npos)
                break;
        }
        ::close(fd);
        return response;
    }

    RootScope root;
    TemporaryDirectory web;
    FileLocation base{Ref(web.File("mailbox"))};
    RelayMailboxDatabase store{base};
    // Computers 10 and 20 are the parent's descendants; the 99 named in kRequest is not.
    RecordingDescendants registrations{{10, 20}};
    MailboxState state{base, store, registrations};
    HTTPPlugInRegistry registry;
    HTTPServerConfiguration configuration;
    UnixPlatform::Event stop;
    ServerSocketVector sockets;
    std::unique_ptr<HTTPServer> server;
    std::thread thread;
    uint16_t port = 0;
};

// Without a line end, find gives npos and the whole text is returned, so an empty response yields
// an empty status line.
std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// An answer with no end of head and an answer with an empty body both give "", so the tests check
// the status line as well. The 4 skips the two line ends that close the head.
std::string Body(const std::string& response)
{
    const std::size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

// One computer for each outcome: 10 is held at 2,2 against the child's 1,2 and is answered, 20 is
// registered but not held and gets queued, and 99 is not registered and is left out of both.
const std::string kRequest =
    "{\"version\":1,\"actionSiteEpoch\":null,\"mailboxVersions\":[{\"computerID\":10,\"version\":\"1,2\"},"
    "{\"computerID\":20,\"version\":\"1\"},{\"computerID\":99,\"version\":\"1\"}]}";

}  // namespace

TEST_F(MailboxServer, ServesPlainAndDeflatedRequests)
{
    const std::string deflated = Compress(ConstData(kRequest.data(), kRequest.size()));
    // The same request goes plain and deflated, with the encoding named in both cases of letters,
    // so the header value has to match regardless of case.
    for (const auto& [headers, body] : {std::pair<std::string, std::string>{"", kRequest},
                                        {"Content-Encoding: DEFLATE\r\n", deflated},
                                        {"Content-Encoding: deflate\r\n", deflated}}) {
        SCOPED_TRACE(headers);
        // Empties the parent's queue before each round, so that the 20 found at the end was put
        // there by this request and not by an earlier one.
        state.TakeWork();
        const std::string response = Exchange("POST", headers, body);
        ASSERT_EQ(StatusLine(response), "HTTP/1.1 200 OK") << response;
        EXPECT_NE(response.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
        const std::string bytes = Body(response);
        ConstDataReader reader(ConstData(bytes.data(), bytes.size()));
        const MailboxResponse answer = ReadMailboxResponse(reader);
        ASSERT_EQ(answer.computers.size(), 1u);
        EXPECT_EQ(answer.computers[0].computerID, 10u);
        // PeekAll leaves the queue as it is, which is why the next round begins with TakeWork.
        EXPECT_EQ(state.PeekAll(), std::set<uint64_t>{20});
    }
}

TEST_F(MailboxServer, RefusesWhatItCannotAnswer)
{
    // The PUT carries a valid body, so its 405 can come only from the method. The POST bodies fail
    // in turn by version, missing member, cut-off text, no text, and an array where an object is
    // expected.
    const struct {
        const char* method;
        std::string body;
        const char* status;
    } cases[] = {
        {"GET", "", "HTTP/1.1 405 Method Not Allowed"},
        {"PUT", kRequest, "HTTP/1.1 405 Method Not Allowed"},
        {"POST", "{\"version\":2,\"mailboxVersions\":[]}", "HTTP/1.1 400 Bad Request"},
        {"POST", "{\"version\":1}", "HTTP/1.1 400 Bad Request"},
        {"POST", "{\"version\":1,", "HTTP/1.1 400 Bad Request"},
        {"POST", "", "HTTP/1.1 400 Bad Request"},
        {"POST", "[1,2]", "HTTP/1.1 400 Bad Request"},
    };
    // Cleared here so that the last check of the test can show that no refused request queued
    // anything.
    state.TakeWork();
    CapturedLog log;
    const std::string critical = "critical: Uncaught exception in plugin mailbox-request with client 127.0.0.1: ";
    // Running total of log lines expected. The five POST cases bring it to 5, while the 405
    // answers must add none.
    size_t refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body);
        const std::string response = Exchange(c.method, "", c.body);
        EXPECT_EQ(StatusLine(response), c.status);
        EXPECT_EQ(Body(response), "");
        // Every body the child got wrong is logged with its address and the reason.
        if (std::string(c.method) == "POST") ++refused;
        EXPECT_EQ(log.CountStartingWith(critical), refused);
    }
    EXPECT_TRUE(log.Has(critical + "UnknownMailboxRequestVersion"));
    EXPECT_TRUE(log.Has(critical + "NoJSONValue"));
    // Corrupt deflate data is the child's error too.
    EXPECT_EQ(StatusLine(Exchange("POST", "Content-Encoding: deflate\r\n", "not deflated")), "HTTP/1.1 400 Bad Request");
    // The corrupt deflate body is the sixth logged refusal.
    EXPECT_EQ(log.CountStartingWith(critical), ++refused);

    // Past the bound: by its inflated text, and by its length before any byte of the body is read.
    const std::string spaces(cMaxJSONBodyBytes + 1, ' ');
    const std::string bomb = Compress(ConstData(spaces.data(), spaces.size()));
    const std::string inflated = Exchange("POST", "Content-Encoding: deflate\r\n", bomb);
    // Twelve characters cover "HTTP/1.1 413" and leave the reason phrase open.
    EXPECT_EQ(StatusLine(inflated).substr(0, 12), "HTTP/1.1 413");
    EXPECT_EQ(Body(inflated), "");
    EXPECT_TRUE(log.Has(critical + "The JSON body exceeds 16 MiB."));
    // Announces a body one byte too long and sends none of it. A server that waited for the body
    // would hold the exchange until the poll in Exchange gave up.
    const std::string announced =
        Exchange("POST", "Content-Length: " + std::to_string(cMaxJSONBodyBytes + 1) + "\r\n", "", false);
    EXPECT_EQ(StatusLine(announced).substr(0, 12), "HTTP/1.1 413");
    // The two 413 answers are logged as well: 6 + 2 = 8.
    EXPECT_EQ(log.CountStartingWith(critical), refused + 2);
    EXPECT_TRUE(state.PeekAll().empty());
}

namespace {

const std::string kFile = "mailbox file bytes\n";
// Start and ReceiveEnd have to frame the bytes, and Value is read only after the end has been
// signalled.
OpenSSLHashValue Sha1Of(const std::string& bytes)
{
    OpenSSLHashReceiver hash;
    DataReceiver& in = hash(EVPDigests::SHA1());
    in.Start();
    in.Receive(ConstData(bytes.data(), bytes.size()));
    in.ReceiveEnd();
    return hash.Value();
}

}  // namespace

// Adds to the parent a mailbox for computer 20 that names a file and a certificate, and gives the
// child its own directory, requester and stop event. These members are destroyed while the server
// still runs, so nothing on the server's side may refer to them.
class MailboxGather : public MailboxServer {
protected:
    MailboxGather()
    {
        // The fixture is built anew for each test, but the crypto set-up must happen once per
        // process.
        static std::once_flag once;
        std::call_once(once, [] {
            InitializeOpenSSL(false);  // KIV_LIBPATH names the build's crypto libraries
            InstallCryptoServices();
        });
        sha1 = Sha1Of(kFile);
        // Carries the same epoch as the base fixture's commit. The version is 3, so a child that
        // reports 1 is out of date.
        MailboxResponse held{NullOr<Instant>(kEpoch)};
        held.files = {{7, MailboxFile(7, sha1, {{U8("Name"), U8("a.txt")}})}};
        held.computers.emplace_back(20, Version({3}), Instant(kEpoch.Microseconds() + 9000000), Bytes("sig"), 64, 4,
                                    std::vector<MailboxFileReference>{{7, Bytes("enc")}});
        store.Commit(held);
        // base lies under the web root, so a file written here is what the server hands out for
        // it. The location derives from the hash, which is how parent and child agree on the name.
        PutOnParent(Str(MailboxFileLocation(base, sha1).PathRef()), kFile);
        PutOnParent(Str(MailboxCertificateLocation(base, 4).PathRef()),
                    ReadFile(std::string(KIV_SOURCE_DIR) + "/tools/pki/dev/serversigning.cert.pem"));
    }
    static void PutOnParent(const std::string& path, const std::string& content)
    {
        CreateDirectoryTree(FileLocation(Ref(path)).Parent());
        WriteFile(path, content);
    }
    // Asks for computer 20 as a child holding version 1, which the parent's version 3 answers.
    // With verify set, files already on the child's disk are checked too and not merely found.
    MailboxResponse Gather(bool verify = false)
    {
        MailboxRequest request;
        request.mailboxVersions = {{20, Version({1})}};
        return ProcessMailboxGather(request, Parent(), child, requester, childStop, verify);
    }
    URL Parent() const
    {
        const std::string text = "http://127.0.0.1:" + std::to_string(port) + "/";
        return URL(CopiedUString<UTF8>(Ref(text)).Ref());
    }
    std::string ChildFile() const { return Str(MailboxFileLocation(child, sha1).PathRef()); }
    std::string ChildCertificate() const { return Str(MailboxCertificateLocation(child, 4).PathRef()); }

    OpenSSLHashValue sha1;
    TemporaryDirectory childDir;
    FileLocation child{Ref(childDir.File("mailbox"))};
    HTTPRequester requester;
    UnixPlatform::Event childStop;
};

TEST_F(MailboxGather, FetchesWhatTheResponseNamesOnce)
{
    const MailboxResponse response = Gather();
    ASSERT_EQ(response.computers.size(), 1u);
    EXPECT_EQ(response.computers[0].computerID, 20u);
    EXPECT_EQ(ReadFile(ChildFile()), kFile);
    EXPECT_EQ(ReadFile(ChildCertificate()), ReadFile(Str(MailboxCertificateLocation(base, 4).PathRef())));

    // Already on disk: not fetched again, even when the parent no longer has it.
    ::unlink(Str(MailboxFileLocation(base, sha1).PathRef()).c_str());
    // The parent's copy is gone, so any request for the file would end in a 404 and throw.
    EXPECT_NO_THROW(Gather());
    // A damaged copy is fetched again when asked to verify; the parent's 404 then fails the exchange.
    WriteFile(ChildFile(), "damaged");
    // Without verify the file's presence is enough, and the damage goes unnoticed.
    EXPECT_NO_THROW(Gather());
    EXPECT_THROW(Gather(true), UnexpectedHTTPResponse);
    // The failed fetch leaves the old copy where it was.
    EXPECT_EQ(ReadFile(ChildFile()), "damaged");
}

TEST_F(MailboxGather, RefusesCorruptFilesAndCertificates)
{
    PutOnParent(Str(MailboxFileLocation(base, sha1).PathRef()), "other bytes\n");
    EXPECT_THROW(Gather(), MailboxFileHashMismatch);
    // A file whose bytes do not match its hash must not appear under its final name, or a later
    // gather without verify would take it as present.
    EXPECT_NE(::access(ChildFile().c_str(), F_OK), 0);

    // The good file is restored so that the certificate is the only thing left to fail.
    PutOnParent(Str(MailboxFileLocation(base, sha1).PathRef()), kFile);
    PutOnParent(Str(MailboxCertificateLocation(base, 4).PathRef()), "-----BEGIN CERTIFICATE-----\nAAAA\n");
    EXPECT_THROW(Gather(), MailboxCertificateUnreadable);
    // The file that passed its check stays on disk even though the exchange failed at the
    // certificate.
    EXPECT_EQ(ReadFile(ChildFile()), kFile);
    EXPECT_NE(::access(ChildCertificate().c_str(), F_OK), 0);
}

TEST_F(MailboxGather, RunStoresAnnouncesAndPutsBackWhatFailed)
{
    RelayMailboxDatabase childStore{child};
    Descendants below{{20, 21}};
    MailboxState childState{child, childStore, below};  // queues 20 and 21
    HeardMailboxes listener;
    // Records a client version that is still to be sent to the parent; the failed run below must
    // not lose it.
    childState.SetClientVersion(Version({2}), 20);

    // The parent's file is damaged: nothing is stored, and the run's work comes back whole.
    PutOnParent(Str(MailboxFileLocation(base, sha1).PathRef()), "other bytes\n");
    EXPECT_THROW(childState.GatherQueued(childStop, requester, Parent(), listener), MailboxFileHashMismatch);
    EXPECT_TRUE(listener.heard.empty());
    EXPECT_TRUE(childState.QueueEvent().IsSet());
    // Taking the work is the way to inspect it in full, so it has to be put back for the next run
    // to find.
    MailboxGatherWork back = childState.TakeWork();
    EXPECT_EQ(back.computers, (std::set<uint64_t>{20, 21}));
    EXPECT_EQ(back.pendingClientVersions, (std::vector<MailboxVersion>{{20, Version({2})}}));
    childState.PutBack(std::move(back));

    PutOnParent(Str(MailboxFileLocation(base, sha1).PathRef()), kFile);
    EXPECT_TRUE(childState.GatherQueued(childStop, requester, Parent(), listener));
    // A single announcement with computer 20 alone: 21 was asked for too, but the parent does not
    // have it registered.
    EXPECT_EQ(listener.heard, (std::vector<std::vector<MailboxVersion>>{{{20, Version({3})}}}));
    EXPECT_EQ(childState.LocalVersion(20), Version({3}));
    EXPECT_EQ(ReadFile(ChildFile()), kFile);
    // False means there was nothing queued. The unanswered 21 was therefore not put back by the
    // successful run.
    EXPECT_FALSE(childState.GatherQueued(childStop, requester, Parent(), listener));

    // Another epoch at the parent: the child's store is emptied and every descendant queued again.
    MailboxResponse moved{NullOr<Instant>(Instant(kEpoch.Microseconds() + 86400000000LL))};
    store.Reset();
    store.Commit(moved);
    // An empty queue would end the run before any request, as just shown, so one computer is
    // queued to make the child meet the new epoch.
    childState.QueueGather(21);
    EXPECT_TRUE(childState.GatherQueued(childStop, requester, Parent(), listener));
    // The empty version means that the child no longer holds a mailbox for 20.
    EXPECT_EQ(childState.LocalVersion(20), ManyVersion());
    EXPECT_EQ(childState.PeekAll(), (std::set<uint64_t>{20, 21}));
    // Still the one announcement from before: emptying the store announces nothing.
    EXPECT_EQ(listener.heard.size(), 1u);
}

namespace {

// Polls an observable condition; a generous limit, since the whole suite may be running beside.
template <class Condition>
bool WaitUntil(Condition condition)
{
    // 12000 sleeps of 10 ms give at least two minutes before the wait is given up.
    for (int i = 0; i < 12000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last sleep, so that a condition met during it still counts.
    return condition();
}

// Collects what the scheduler reports as failed. The hook keeps a pointer to this object, so it
// has to outlive the scheduler that was given the hooks.
struct Failures {
    TaskSchedulerHooks Hooks()
    {
        TaskSchedulerHooks hooks;
        hooks.reportFailure = [this](const std::string& name) {
            try {
                // Rethrows the exception being handled so that MailboxDiagnostic can describe it.
                // This relies on the scheduler calling the hook from inside its catch block; with
                // no current exception, a bare throw terminates the program.
                throw;
            } catch (...) {
                std::lock_guard<std::mutex> hold(mutex);
                lines.push_back(name + ": " + MailboxDiagnostic());
                // Set after the line is added, so whoever wakes on the event finds it in Lines().
                reported.SetEvent();
            }
        };
        return hooks;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    UnixPlatform::Event reported;
};

}  // namespace

TEST_F(MailboxGather, TaskSendsBatchesOfAThousandAscendingWithThePendingVersionsFirst)
{
    std::set<uint64_t> ids;
    // 11 to 2510 is 2500 computers, which gives batches of 1000, 1000 and 500. Computer 20 falls
    // in the first, 11 to 1010.
    for (uint64_t id = 11; id <= 2510; ++id)
        ids.insert(id);
    RelayMailboxDatabase childStore{child};
    Descendants below{ids};
    HeardMailboxes listener;
    MailboxState childState{child, childStore, below, listener, requester};  // queues all 2500
    childState.SetParentURL(Parent());
    childState.SetClientVersion(Version({9}), 20);
    // Clears the parent's queue, so the client version taken from it at the end can only have come
    // from this child.
    state.TakeWork();
    {
        TaskScheduler scheduler;
        childState.ScheduleTasks(scheduler);
        scheduler.Start();
        // The third call is counted when the parent starts to decide it, not when the child has
        // handled the answer. The checks on stored data concern computer 20, which belongs to the
        // first batch.
        ASSERT_TRUE(WaitUntil([&] { return registrations.Calls().size() >= 3; }));
        scheduler.Stop();
    }
    const auto calls = registrations.Calls();
    ASSERT_EQ(calls.size(), 3u);
    const size_t sizes[] = {1000, 1000, 500};
    // Runs on across the batches, so a gap, a repeat or a wrong order at a boundary such as 1010
    // to 1011 fails as well.
    uint64_t next = 11;
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(calls[i].size(), sizes[i]);
        for (uint64_t id : calls[i])
            EXPECT_EQ(id, next++);
    }
    // Only the first request carried the client's version: the parent recorded it once.
    EXPECT_EQ(state.TakeWork().pendingClientVersions, (std::vector<MailboxVersion>{{20, Version({9})}}));
    EXPECT_EQ(listener.heard, (std::vector<std::vector<MailboxVersion>>{{{20, Version({3})}}}));
    EXPECT_EQ(childState.LocalVersion(20), Version({3}));
    EXPECT_EQ(ReadFile(ChildFile()), kFile);
}

TEST_F(MailboxGather, AFailedRunIsReportedKeptAndRetriedAfterTheDelay)
{
    RelayMailboxDatabase childStore{child};
    Descendants below{{20}};
    HeardMailboxes listener;
    MailboxState childState{child, childStore, below, listener, requester};
    Failures failures;
    state.TakeWork();
    // No parent URL anywhere: the run fails before any request; the retry waits far longer than the test.
    childState.SetRetryDelay(TimeInterval::Day());
    {
        TaskScheduler scheduler(failures.Hooks());
        childState.ScheduleTasks(scheduler);
        scheduler.Start();
        // Waits for the report and not for a fixed time; the limit only matters if the task never
        // fails.
        ASSERT_TRUE(UnixPlatform::WaitForSingleEvent(failures.reported, 120 * TimeInterval::Second()));
        scheduler.Stop();  // ends the retry wait
    }
    EXPECT_EQ(failures.Lines(), std::vector<std::string>{"ProcessMailboxQueue: parent relay URL is not set"});
    // The failed run put its computer back in the queue.
    EXPECT_EQ(childState.PeekAll(), std::set<uint64_t>{20});
    EXPECT_TRUE(registrations.Calls().empty());

    childState.SetParentURL(Parent());
    childState.SetRetryDelay(TimeInterval(0));
    {
        // Uses the same Failures object, so a line count that stays at 1 shows that the second
        // scheduler reported no failure.
        TaskScheduler scheduler(failures.Hooks());
        childState.ScheduleTasks(scheduler);
        scheduler.Start();
        ASSERT_TRUE(WaitUntil([&] { return childState.LocalVersion(20) == Version({3}); }));
        scheduler.Stop();
    }
    EXPECT_EQ(failures.Lines().size(), 1u);
    EXPECT_EQ(listener.heard, (std::vector<std::vector<MailboxVersion>>{{{20, Version({3})}}}));
    EXPECT_TRUE(childState.PeekAll().empty());
}
