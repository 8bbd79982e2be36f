// Downloads fetched by the relay's downloader through the manager, from a stub parent on 127.0.0.1 and a stub
// source on 127.0.0.3: fresh and resumed bodies, a bad range falling through to the source, the parent's
// 507, the byte budget and bodies longer than the file.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadRequestText.h"
#include "download/DownloadStateFixture.h"
#include "download/RelayDownloader.h"
#include "downloadplugins/DownloadVerification.h"
#include "http/client/RelayHTTPRequester.h"
#include "http/client/UpstreamHookDoubles.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "settings/ConfigurationNumber.h"
#include "settings/RegistryImplementation.h"
#include "settings/SettingValueFunctions.h"
#include "support/HTTPTestPeer.h"

using namespace downloadtest;

namespace {

// One request as StubHost::Serve read it. The method and path come from the first two words of the
// request line and keep their case, while head covers the request line and the fields and is
// folded to lower case for HasField.
struct Request {
    std::string method;
    std::string path;
    std::string head;  // lower-cased
};

// One host on a loopback address: each connection gets one answer from the test's function, then is closed.
class StubHost {
public:
    using Answer = std::function<std::string(const Request&)>;

    // With a context, every connection is served over TLS.
    explicit StubHost(const char* address, SSL_CTX* tls = nullptr) : m_tls(tls)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &in.sin_addr);
        const int on = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Binding and listening happen in the constructor, before the thread starts, so a client
        // may connect as soon as the object exists. Up to then the connection waits in the listen
        // backlog.
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(m_socket, 16) != 0)
            throw std::runtime_error("bind");
        socklen_t length = sizeof in;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&in), &length);
        port = ntohs(in.sin_port);
        // The scheme is http even for a host with a TLS context. Tests that want TLS build their
        // https URL from port instead.
        url = std::string("http://") + address + ":" + std::to_string(port) + "/";
        m_thread = std::thread([this] { Serve(); });
    }
    ~StubHost()
    {
        // Serve looks at the flag between connections and its poll wakes every 20 ms, so an idle
        // host ends quickly. A running hold has to return first. The join comes before the close,
        // so the thread never polls a descriptor that is gone.
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    void Set(Answer answer)
    {
        // Serve copies the function under the same lock for each request, so a new answer applies
        // from the next request read. One already being answered finishes with the old function.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = std::move(answer);
    }
    // Run after an answer has been sent and before its connection is closed: a body stalls while it runs.
    void SetHold(std::function<void()> hold)
    {
        // A null function removes the hold. Serve handles one connection at a time, so while a
        // hold runs this host accepts nobody else.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = std::move(hold);
    }
    std::vector<Request> Requests()
    {
        // Returns a copy, so a test can look through the requests while the serving thread goes on
        // appending to its own list.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    uint16_t port = 0;
    std::string url;
    std::atomic<int> connections{0};  // accepted, TLS handshake refused or not

private:
    void Serve()
    {
        // Connections are served strictly one after another on this thread. The short poll timeout
        // exists to look at m_stop again when no client comes.
        while (!m_stop) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int connection = ::accept(m_socket, nullptr, nullptr);
            if (connection < 0)
                continue;
            // Counted before the handshake, while m_requests grows only after it. The difference
            // between the two tells a test how many clients came but broke off during TLS.
            ++connections;
            SSL* ssl = nullptr;
            if (m_tls != nullptr) {
                ssl = SSL_new(m_tls);
                SSL_set_fd(ssl, connection);
                // A client that rejects the certificate ends the handshake here. The connection is
                // dropped without a recorded request, and the host goes on to the next one.
                if (SSL_accept(ssl) != 1) {
                    SSL_free(ssl);
                    ::close(connection);
                    continue;
                }
            }
            // Hides whether the connection is TLS or plain, so the loop that collects the request
            // head is written once.
            const auto readSome = [&](char* into, size_t size) -> ssize_t {
                return ssl != nullptr ? SSL_read(ssl, into, static_cast<int>(size)) : ::read(connection, into, size);
            };
            std::string received;
            char buffer[4096];
            // A read may bring just part of the head, so pieces are gathered until the blank line.
            // The end of the connection or an error also ends the loop.
            while (received.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = readSome(buffer, sizeof buffer);
                if (n <= 0)
                    break;
                received.append(buffer, static_cast<size_t>(n));
            }
            Request request;
            std::istringstream line(received.substr(0, received.find("\r\n")));
            line >> request.method >> request.path;
            // The added 2 keeps the line end of the last field. A test can then match a complete
            // field such as "range: bytes=1000-\r\n", which a range with an end, like
            // bytes=1000-1999, would not satisfy.
            request.head = received.substr(0, received.find("\r\n\r\n") + 2);
            // Field names are case-insensitive in HTTP, so folding the head lets tests compare
            // without knowing how the client spells them. The path was extracted earlier and is
            // unaffected.
            for (char& c : request.head)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            Answer answer;
            std::function<void()> hold;
            {
                // The request is recorded and both functions are copied under one lock, then run
                // without it. Holding the lock through a long hold would block Set, SetHold and
                // Requests in the test's thread.
                std::lock_guard<std::mutex> lock(m_mutex);
                // Recorded before the answer goes out, so once a client has its response, the
                // request is already visible through Requests.
                m_requests.push_back(request);
                answer = m_answer;
                hold = m_hold;
            }
            // A host whose test never called Set still replies, with an empty 404, so a stray
            // request ends promptly and shows up in Requests.
            const std::string response = answer ? answer(request) : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            // A send may take less than it was offered, so the loop continues from what was
            // accepted. MSG_NOSIGNAL turns a client that has gone away into an error return, where
            // a plain send could kill the process with SIGPIPE.
            for (size_t sent = 0; sent < response.size();) {
                const ssize_t n = ssl != nullptr ? SSL_write(ssl, response.data() + sent, static_cast<int>(response.size() - sent))
                                                 : ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            // The connection is still open at this point. If the answer stated more bytes than it
            // carried, the client keeps waiting for the rest as long as the hold runs.
            if (hold)
                hold();
            if (ssl != nullptr) {
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            ::shutdown(connection, SHUT_WR);
            // Reads until the client closes as well. Closing a socket that still has unread input
            // can make TCP send a reset, which may cost the client the tail of the response.
            while (::read(connection, buffer, sizeof buffer) > 0) {
            }
            ::close(connection);
        }
    }

    // Borrowed, not owned: the context has to outlive the host. The fixture declares tls ahead of
    // secureSource for this reason, as members are destroyed in reverse order.
    SSL_CTX* m_tls = nullptr;
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    // Guards m_answer, m_hold and m_requests, which the test's thread and the serving thread both
    // use. The stop flag and the connection count are atomics and need no lock.
    std::mutex m_mutex;
    Answer m_answer;
    std::function<void()> m_hold;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

std::string Response(const std::string& status, const std::string& fields, const std::string& body)
{
    // Each line in fields must bring its own CRLF, because the "\r\n" added after them is the
    // blank line that ends the head. Status is the code and the reason together, as in "200 OK".
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\n" + fields + "\r\n" + body;
}

std::string Whole(const std::string& body)
{
    return Response("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

std::string From(const std::string& body, size_t first, size_t claimedFirst)
{
    // The bytes sent start at first, while Content-Range announces claimedFirst. For the 3000-byte
    // body, From(body, 1000, 1000) states "bytes 1000-2999/3000" with a Content-Length of 2000.
    const std::string part = body.substr(first);
    return Response("206 Partial Content",
                    "Content-Range: bytes " + std::to_string(claimedFirst) + "-" + std::to_string(body.size() - 1) +
                        "/" + std::to_string(body.size()) + "\r\nContent-Length: " + std::to_string(part.size()) +
                        "\r\n",
                    part);
}

// The line has to be given in lower case, since the head it is searched in was folded by Serve.
bool HasField(const Request& request, const std::string& line) { return request.head.find(line) != std::string::npos; }

std::string Content()
{
    // The letters repeat every 26 bytes, so a piece put at the wrong place usually changes the
    // content: byte 500 is 'g' and byte 1000 is 'm'.
    std::string body(3000, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return body;
}

OpenSSLHashValue Sha1Of(const std::string& body)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
    return OpenSSLHashValue(ConstData(digest, digest + sizeof digest), NID_sha1);
}

// A self-signed server certificate for 127.0.0.3, its PEM text and a TLS context serving it.
struct SourceTLS {
    SourceTLS()
    {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        // X.509 versions are numbered from zero, so 2 means version 3, the one that may carry the
        // extensions added below.
        X509_set_version(cert, 2);
        // Every certificate made here has the same serial number, subject and issuer. Two
        // SourceTLS objects therefore differ in their keys, not in their names.
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago, so small clock differences do not matter, until a day from now.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.3"), -1,
                                   -1, 0);
        // The issuer is the certificate's own subject and the signature below uses its own key,
        // which is what makes it self-signed.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // A client that connects to an IP address checks it against the subject alternative name,
        // so the common name alone would not do. CA:TRUE lets the certificate serve as its own
        // root when it is placed in a CA bundle.
        for (const auto& ext : {std::make_pair(NID_subject_alt_name, "IP:127.0.0.3"),
                                std::make_pair(NID_basic_constraints, "critical,CA:TRUE")}) {
            X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, ext.first, ext.second);
            X509_add_ext(cert, e, -1);
            X509_EXTENSION_free(e);
        }
        // Signing comes after the names, dates and extensions are set, because the signature
        // covers them and a later change would invalidate it.
        X509_sign(cert, key, EVP_sha256());
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(out, cert);
        char* data = nullptr;
        // The pointer leads into the BIO's own buffer and the text has no terminating zero. It is
        // copied with its length into pem before the BIO is freed.
        const long length = BIO_get_mem_data(out, &data);
        pem.assign(data, static_cast<size_t>(length));
        BIO_free(out);
        context = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to the certificate and the key, so the local ones
        // can be released right afterwards.
        SSL_CTX_use_certificate(context, cert);
        SSL_CTX_use_PrivateKey(context, key);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~SourceTLS() { SSL_CTX_free(context); }
    std::string pem;
    SSL_CTX* context = nullptr;
};

// The manager needs a ping queue to be built. These tests look at downloads and not at pings, so
// both notices are dropped.
class NoPings : public DownloadPingQueue {
public:
    void NewIndexedDownload(ActionID) override {}
    void NewDynamicDownload(const OpenSSLHashValue&) override {}
};

// Fixture that wires a real cache, manager and downloader to stub hosts. Settings, hosts and clock
// are members and exist before SetUp runs, so the parent's port is known when its URL is
// registered. Tests set the hosts' answers, call Run, and then compare the status, the requests
// seen and the bytes on disk.
class RelayDownloaderTest : public ::testing::Test {
protected:
    // One root for the program: the process's temporary-file folder is fixed under the first root it sees.
    static void SetUpTestSuite()
    {
        InitializeOpenSSL(false);
        // The caller's value is saved so that TearDownTestSuite can put it back. An unset variable
        // leaves previousRoot empty, and the variable is then removed again.
        const char* previous = std::getenv("KIV_ROOT");
        if (previous != nullptr)
            previousRoot = previous;
        ::setenv("KIV_ROOT", suiteRoot.Root().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        if (previousRoot.empty())
            ::unsetenv("KIV_ROOT");
        else
            ::setenv("KIV_ROOT", previousRoot.c_str(), 1);
    }
    void SetUp() override
    {
        const std::string root = suiteRoot.Root();
        // Parents are listed before their children, as mkdir makes one level at a time. From the
        // second test on the folders exist already and the failed calls are harmless.
        for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
            ::mkdir((root + dir).c_str(), 0755);
        // Opening for output creates the file or truncates it, so both configuration files start
        // empty although the root is shared by the whole suite.
        std::ofstream(root + "/var/opt/KIVRelay/kivrelay.config");
        std::ofstream(root + "/var/opt/KIVClient/kivclient.config");
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationClientPrivate, U8("Relay"), U8("Control"),
                                                        U8("Server1"), FixtureText(parent.url)));
        InitializeDownloadState(settings, false);
        CreateDirectoryTree(settings.DownloadCacheLocation());
        CreateDirectoryTree(settings.DownloadProgressLocation());
        // The cache and the manager take the fixture's ManualClock, so time between attempts moves
        // when a test calls Advance, not with real time.
        cache = std::make_unique<DownloadCache>(settings.DownloadCacheLocation(),
                                                settings.DownloadCacheDatabaseLocation(), 1 << 30,
                                                86400 * TimeInterval::Second(), clock);
        manager = std::make_unique<ServiceDownloadManager>(settings, *cache, pings, managerStop, availability, clock);
        downloader = std::make_unique<RelayDownloader>(settings, *manager, http);
        // Manager and downloader need each other: the downloader is built with the manager and
        // then registered with it. Resume comes last, when there is a downloader to hand work to.
        manager->SetDownloader(downloader.get());
        manager->Resume();
    }
    void TearDown() override
    {
        // The manager is suspended and destroyed here explicitly. Left to member order, the
        // downloader, declared after it, would be destroyed first while the manager still had its
        // plain pointer.
        manager->Suspend();
        manager.reset();
    }

    DownloadRequestTarget Target(const NullOr<uint64_t>& size, const std::string& sourcePath = "file")
    {
        // Action 7 and index 1 are what ParentPath ends in, so the same target has a mirror
        // address at the parent and a URL at the source. The digest is that of body, so a host
        // must deliver exactly that content.
        return DownloadRequestTarget::Indexed(7, 1, URL(FixtureText(source.url + sourcePath)), Sha1Of(body), size);
    }
    std::string ParentPath() const { return "/qvmirror/downloads/7/1"; }
    FileLocation Progress(const DownloadRequestTarget& target) const { return settings.ProgressFileLocation(target); }
    void WriteProgress(const DownloadRequestTarget& target, const std::string& bytes)
    {
        // Puts bytes where an interrupted attempt would have left them. Called before Run, it
        // makes the download start as a resumption.
        std::ofstream(FixtureString(Progress(target).PathRef()), std::ios::binary) << bytes;
    }

    // Queues the target and runs work passes until it has finished.
    DownloadStatus Run(const DownloadRequestTarget& target)
    {
        // Waits for a final state and also for no download in progress, so that tests can compare
        // sizes and files afterwards. 6000 passes with 5 ms pauses give the 30 s. A target that is
        // merely suspended is not finished and ends in the exception.
        manager->QueueDownloads({target}, DownloadWhen::Normal);
        // At least 30 s: a loaded machine may take long over a download.
        for (int i = 0; i < 6000; ++i) {
            manager->DoWork();
            // A new DownloadState is made on every pass to look up the current status. It is null
            // as long as nothing is recorded for the target.
            const NullOr<DownloadStatus> status = DownloadState(settings, clock).GetStatus(target);
            if (!status.IsNull() && (status.Value().state == DownloadStatus::COMPLETED ||
                                     status.Value().state == DownloadStatus::FAILED) &&
                manager->NumberInProgress() == 0)
                return status.Value();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error("download did not finish");
    }
    uint64_t BytesInActiveDownloads() const
    {
        // Adds up the real file lengths in the progress folder, as an independent figure to hold
        // against the manager's ActiveDownloadsSize.
        uint64_t total = 0;
        for (FileLoop loop(settings.DownloadProgressLocation(), U8(""), true); loop.HasEntries(); ++loop) {
            // Opened at the end, so the read position is the file's length.
            std::ifstream in(FixtureString(loop.Item().Location().PathRef()), std::ios::binary | std::ios::ate);
            total += static_cast<uint64_t>(in.tellg());
        }
        return total;
    }

    const std::string body = Content();
    static TestDownloadSettings suiteRoot;
    static std::string previousRoot;
    TestDownloadSettings settings;
    ManualClock clock;
    StubHost parent{"127.0.0.1"};
    // A loopback address different from the parent's, so that requests to the two hosts cannot be
    // confused.
    StubHost source{"127.0.0.3"};
    SourceTLS tls;
    StubHost secureSource{"127.0.0.3", tls.context};
    HTTPRequester http;
    UnixPlatform::Event managerStop;
    DownloadVerificationFunctions availability;
    NoPings pings;
    std::unique_ptr<DownloadCache> cache;
    std::unique_ptr<ServiceDownloadManager> manager;
    std::unique_ptr<RelayDownloader> downloader;
};

TestDownloadSettings RelayDownloaderTest::suiteRoot;
std::string RelayDownloaderTest::previousRoot;

}  // namespace

TEST_F(RelayDownloaderTest, FreshDownloadFromTheParentMirror)
{
    parent.Set([&](const Request&) { return Whole(body); });
    const DownloadRequestTarget target = Target(3000);
    EXPECT_EQ(Run(target).state, DownloadStatus::COMPLETED);

    const std::vector<Request> requests = parent.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, ParentPath());
    // Even a fresh download asks for a range, from byte 0. The stub answers it with a plain 200,
    // which is accepted as the whole file.
    EXPECT_TRUE(HasField(requests[0], "range: bytes=0-\r\n"));
    EXPECT_FALSE(HasField(requests[0], "x-kiv-"));
    EXPECT_TRUE(source.Requests().empty());
}

TEST_F(RelayDownloaderTest, ResumedFromTheProgressFileLength)
{
    const DownloadRequestTarget target = Target(3000);
    // 1000 bytes are on disk, so the request must start at byte 1000 and the parent supplies the
    // remaining 2000. With the right bytes on both sides the digest of the whole file matches.
    WriteProgress(target, body.substr(0, 1000));
    manager->SetActiveDownloadsMaximum(1 << 20);
    parent.Set([&](const Request&) { return From(body, 1000, 1000); });
    EXPECT_EQ(Run(target).state, DownloadStatus::COMPLETED);
    EXPECT_TRUE(HasField(parent.Requests().at(0), "range: bytes=1000-\r\n"));
    EXPECT_EQ(manager->ActiveDownloadsSize(), BytesInActiveDownloads());
}

TEST_F(RelayDownloaderTest, RangeFromElsewhereFailsThatSourceAndPlain200Rewrites)
{
    const DownloadRequestTarget target = Target(3000);
    // The bytes on disk are wrong on purpose. The parent answers from byte 500 although 1000 was
    // asked for and is passed over; the source's plain 200 must replace the file from its start,
    // or the x's would spoil the digest.
    WriteProgress(target, std::string(1000, 'x'));
    parent.Set([&](const Request&) { return From(body, 500, 500); });
    source.Set([&](const Request&) { return Whole(body); });
    EXPECT_EQ(Run(target).state, DownloadStatus::COMPLETED);
    ASSERT_EQ(source.Requests().size(), 1u);
    EXPECT_EQ(source.Requests()[0].path, "/file");
    // The source is also asked from byte 1000, which shows that the parent's misplaced body was
    // not added to the progress file.
    EXPECT_TRUE(HasField(source.Requests()[0], "range: bytes=1000-\r\n"));
}

TEST_F(RelayDownloaderTest, ParentWithoutRoomAndSourceDown)
{
    parent.Set([&](const Request&) { return Response("507 Insufficient Storage", "Content-Length: 0\r\n", ""); });
    const DownloadRequestTarget target = DownloadRequestTarget::Indexed(
        7, 1, URL(U8("http://127.0.0.3:1/file")), Sha1Of(body), NullOr<uint64_t>(3000));
    manager->SetActiveDownloadsMaximum(1 << 20);
    const DownloadStatus status = Run(target);
    ASSERT_EQ(status.state, DownloadStatus::FAILED);
    EXPECT_EQ(status.error.Value().code, DownloadError::ActiveDownloadsNoSpace);
    EXPECT_EQ(FixtureString(status.error.Value().message.Ref()),
              "Download {" + FixtureString(DownloadRequestTargetToText(target).Ref()) +
                  "} not allowed, not enough space in the ActiveDownloads folder of the parent.");
    EXPECT_EQ(manager->ActiveDownloadsSize(), BytesInActiveDownloads());
}

TEST_F(RelayDownloaderTest, AFailedAttemptsBytesOnDiskStayInTheBudgetUntilCompleted)
{
    // The parent cuts the body after 1000 of 3000 bytes; the source URL answers nothing useful.
    const DownloadRequestTarget target = Target(3000);
    manager->SetActiveDownloadsMaximum(1 << 20);
    parent.Set([&](const Request&) {
        // The stated length of 3000 is what lets the downloader see that a body of 1000 bytes was
        // cut short.
        return Response("200 OK", "Content-Length: 3000\r\n", body.substr(0, 1000));
    });
    source.Set([&](const Request&) { return Response("404 Not Found", "Content-Length: 0\r\n", ""); });
    ASSERT_EQ(Run(target).state, DownloadStatus::FAILED);
    EXPECT_EQ(BytesInActiveDownloads(), 1000u);
    // The failed download still occupies 1000 bytes in the folder, so they must go on counting.
    // Dropping them would let later downloads exceed the maximum.
    EXPECT_EQ(manager->ActiveDownloadsSize(), 1000u);

    // A failed target is not tried again until the retry interval has passed. The manual clock is
    // moved one second beyond it, so the second Run needs no real waiting.
    clock.Advance(settings.retryInterval + TimeInterval::Second());
    parent.Set([&](const Request&) { return From(body, 1000, 1000); });
    ASSERT_EQ(Run(target).state, DownloadStatus::COMPLETED);
    EXPECT_TRUE(HasField(parent.Requests().back(), "range: bytes=1000-\r\n"));
    EXPECT_EQ(BytesInActiveDownloads(), 0u);
    EXPECT_EQ(manager->ActiveDownloadsSize(), 0u);
}

TEST_F(RelayDownloaderTest, NoSizeWithBudgetAndParentOnlyIsNotStarted)
{
    // With a maximum set, a download needs a size before it may start. The target states none, and
    // without the internet there is no source to ask, so it fails before the parent is contacted.
    settings.fromInternet = false;
    manager->SetActiveDownloadsMaximum(1 << 20);
    const DownloadRequestTarget target = Target(NullOr<uint64_t>());
    const DownloadStatus status = Run(target);
    ASSERT_EQ(status.state, DownloadStatus::FAILED);
    EXPECT_NE(FixtureString(status.error.Value().message.Ref()).find("} not started. Failure in retrieving the file size"),
              std::string::npos);
    EXPECT_TRUE(parent.Requests().empty());
    EXPECT_EQ(manager->ActiveDownloadsSize(), BytesInActiveDownloads());
}

TEST_F(RelayDownloaderTest, NoSizeWithBudgetProbesTheSourceAndSkipsTheParent)
{
    manager->SetActiveDownloadsMaximum(1 << 20);
    source.Set([&](const Request& request) {
        // The HEAD answer supplies the size for the budget check and carries no body. The GET that
        // follows fetches the file from the source, too.
        if (request.method == "HEAD")
            return Response("200 OK", "Content-Length: 3000\r\n", "");
        return Whole(body);
    });
    const DownloadRequestTarget target = Target(NullOr<uint64_t>());
    const DownloadStatus status = Run(target);
    ASSERT_EQ(status.state, DownloadStatus::COMPLETED) << FixtureString(status.error.Value().message.Ref());
    EXPECT_TRUE(parent.Requests().empty());
    const std::vector<Request> requests = source.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");
}

TEST_F(RelayDownloaderTest, BodyLongerThanTheFileAndUnsupportedSchemesFail)
{
    // The parent states 3000 bytes and sends more; the source is not an http(s) URL.
    parent.Set([&](const Request&) {
        // No Content-Length is given, so the body lasts until the connection closes and the extra
        // bytes do arrive. "overflow" has 8 letters, hence the actual size of 3008 in the message.
        return Response("206 Partial Content", "Content-Range: bytes 0-2999/3000\r\n", body + "overflow");
    });
    const DownloadRequestTarget target =
        DownloadRequestTarget::Indexed(7, 1, URL(U8("file:///etc/passwd")), Sha1Of(body), NullOr<uint64_t>(3000));
    const DownloadStatus status = Run(target);
    ASSERT_EQ(status.state, DownloadStatus::FAILED);
    EXPECT_EQ(FixtureString(status.error.Value().message.Ref()),
              "Requested size 3000 does not match actual size 3008");
}

TEST_F(RelayDownloaderTest, DynamicSourceOutsideTheWhitelistIsNotTried)
{
    // With the parent ruled out, the source is the one place left. Its URL does not match the
    // single whitelist pattern, so the download must fail without a connection being made to it.
    settings.fromParent = false;
    std::ofstream(FixtureString(settings.DownloadWhitelistLocation().PathRef())) << "http://elsewhere/.*\n";
    source.Set([&](const Request&) { return Whole(body); });
    const DownloadRequestTarget target =
        DownloadRequestTarget::Dynamic(7, Sha1Of(body), 3000, URL(FixtureText(source.url + "file")));
    const DownloadStatus status = Run(target);
    ASSERT_EQ(status.state, DownloadStatus::FAILED);
    EXPECT_EQ(status.error.Value().code, DownloadError::DownloadWhitelistFailure);
    EXPECT_TRUE(source.Requests().empty());
}

TEST_F(RelayDownloaderTest, HttpsSourceNeedsItsCertificateOrUntrustedSites)
{
    settings.fromParent = false;
    secureSource.Set([&](const Request&) { return Whole(body); });
    // Each case uses its own action ID, so it starts as a new target and does not meet the
    // recorded failure or the retry interval of an earlier one.
    const auto target = [&](StubHost& host, ActionID action) {
        const std::string url = "https://127.0.0.3:" + std::to_string(host.port) + "/file";
        return DownloadRequestTarget::Indexed(action, 1, URL(FixtureText(url)), Sha1Of(body), NullOr<uint64_t>(3000));
    };
    EXPECT_EQ(Run(target(secureSource, 7)).state, DownloadStatus::FAILED);

    // Another host whose certificate nobody trusts, taken with untrusted sites allowed.
    SourceTLS otherTLS;
    StubHost other("127.0.0.3", otherTLS.context);
    other.Set([&](const Request&) { return Whole(body); });
    ASSERT_TRUE(SetSettingValueBoolean(U8("_KIVRelay_Download_UntrustedSites"), true));
    EXPECT_EQ(Run(target(other, 8)).state, DownloadStatus::COMPLETED);
    // Only a digest vouches for a file from an unverified host.
    const std::string otherURL = "https://127.0.0.3:" + std::to_string(other.port) + "/file";
    const DownloadRequestTarget unhashed = DownloadRequestTarget::Indexed(
        11, 1, URL(FixtureText(otherURL)), NullOr<OpenSSLHashValue>(), NullOr<uint64_t>(3000));
    EXPECT_EQ(Run(unhashed).state, DownloadStatus::FAILED);
    // The one request is that of action 8. The target without a digest was turned down before any
    // request reached the host.
    EXPECT_EQ(other.Requests().size(), 1u);
    ASSERT_TRUE(SetSettingValueBoolean(U8("_KIVRelay_Download_UntrustedSites"), false));

    // The source's certificate in the administrator's folder of the relay's storage directory.
    const std::string storage = settings.Root() + "/storage";
    ::mkdir(storage.c_str(), 0755);
    ::mkdir((storage + "/TrustedDownloadCerts").c_str(), 0755);
    std::ofstream(storage + "/TrustedDownloadCerts/source.crt") << tls.pem;
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                    U8("StoragePath"), FixtureText(storage)));
    EXPECT_EQ(Run(target(secureSource, 9)).state, DownloadStatus::COMPLETED);
}

// Two self-signed hosts on the same address, one trusted: the other stays refused whichever went first, and
// trusting one never carries over to the other. Each host serves its own content, so that no file already held
// under the same digest can stand in for a refused download.
TEST_F(RelayDownloaderTest, TrustInOneSelfSignedHostDoesNotExtendToAnother)
{
    settings.fromParent = false;
    // This certificate names the same address and has the same subject and serial number as the
    // fixture's, so the keys are what tells the two hosts apart.
    SourceTLS otherTLS;
    StubHost other("127.0.0.3", otherTLS.context);
    const std::string storage = settings.Root() + "/storage";
    ::mkdir(storage.c_str(), 0755);
    ::mkdir((storage + "/TrustedDownloadCerts").c_str(), 0755);
    std::ofstream(storage + "/TrustedDownloadCerts/source.crt") << tls.pem;
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                    U8("StoragePath"), FixtureText(storage)));
    ActionID action = 20;
    // Every call takes the next action ID and a body of 2000 equal letters. A new letter means a
    // new digest, so an earlier success cannot answer for it.
    const auto fetch = [&](StubHost& host, char fill) {
        const std::string content(2000, fill);
        // The content is captured by value, because the host keeps the function after this call
        // has returned.
        host.Set([content](const Request&) { return Whole(content); });
        const std::string url = "https://127.0.0.3:" + std::to_string(host.port) + "/file";
        return Run(DownloadRequestTarget::Indexed(action++, 1, URL(FixtureText(url)), Sha1Of(content),
                                                  NullOr<uint64_t>(2000)))
            .state;
    };
    EXPECT_EQ(fetch(other, 'a'), DownloadStatus::FAILED);
    EXPECT_EQ(fetch(secureSource, 'b'), DownloadStatus::COMPLETED);
    // Tried again after the other host's success, several times over, so that a connection or
    // verification result kept from that success would show.
    for (const char fill : {'c', 'd', 'e'}) EXPECT_EQ(fetch(other, fill), DownloadStatus::FAILED) << fill;
    EXPECT_EQ(fetch(secureSource, 'f'), DownloadStatus::COMPLETED);
    // Allowed once without checks, the other host is refused again once they are back on.
    ASSERT_TRUE(SetSettingValueBoolean(U8("_KIVRelay_Download_UntrustedSites"), true));
    EXPECT_EQ(fetch(other, 'g'), DownloadStatus::COMPLETED);
    ASSERT_TRUE(SetSettingValueBoolean(U8("_KIVRelay_Download_UntrustedSites"), false));
    EXPECT_EQ(fetch(other, 'h'), DownloadStatus::FAILED);
    // Every attempt reached the other host, yet only the unchecked one got past the handshake.
    EXPECT_EQ(other.connections.load(), 6);
    // The six connections are those for a, c, d, e, g and h. Only g, fetched with the checks off,
    // went on to send a request.
    EXPECT_EQ(other.Requests().size(), 1u);

    // Content already held under its digest completes without any host being asked: a target naming the
    // refused host but the trusted host's content is no TLS question at all.
    EXPECT_EQ(fetch(other, 'f'), DownloadStatus::COMPLETED);
    EXPECT_EQ(other.connections.load(), 6);
}

TEST_F(RelayDownloaderTest, WhichTargetsCountAgainstTheBudget)
{
    const URL url(FixtureText(source.url + "file"));
    // A target posted without a size whose size was found out later. It is the one kind that the
    // internet variant of the check applies to.
    DownloadRequestTarget learned = Target(NullOr<uint64_t>());
    learned.SetRetrievedSize(NullOr<uint64_t>(3000));
    struct Case {
        const char* what;
        DownloadRequestTarget target;
        bool checked;         // with a maximum set
        bool fromInternet;    // with a maximum set and downloads from the internet allowed
    };
    const Case cases[] = {
        {"indexed with size", Target(3000), true, false},
        {"indexed, size learned", learned, true, true},
        {"dynamic", DownloadRequestTarget::Dynamic(7, Sha1Of(body), 3000, url), true, false},
        {"URL request", DownloadRequestTarget::URLRequest(7), false, false},
    };

    // A maximum of 0 means there is no budget, so no target needs checking, whatever its kind.
    manager->SetActiveDownloadsMaximum(0);
    EXPECT_FALSE(downloader->RelayMustCheckActiveDownloadSize());
    for (const Case& c : cases) {
        EXPECT_FALSE(downloader->RelayMustCheckActiveDownloadSize(c.target)) << c.what;
        EXPECT_FALSE(downloader->RelayMustCheckActiveDownloadSizeFromInternet(c.target)) << c.what;
    }

    manager->SetActiveDownloadsMaximum(1 << 20);
    EXPECT_TRUE(downloader->RelayMustCheckActiveDownloadSize());
    for (const Case& c : cases) {
        EXPECT_EQ(downloader->RelayMustCheckActiveDownloadSize(c.target), c.checked) << c.what;
        EXPECT_EQ(downloader->RelayMustCheckActiveDownloadSizeFromInternet(c.target), c.fromInternet) << c.what;
    }

    // Without downloads from the internet, the internet check falls away for the learned size,
    // while the general one still applies.
    settings.fromInternet = false;
    EXPECT_FALSE(downloader->RelayMustCheckActiveDownloadSizeFromInternet(learned));
    EXPECT_TRUE(downloader->RelayMustCheckActiveDownloadSize(learned));
}

TEST_F(RelayDownloaderTest, WithoutMaximumNoSizeIsProbed)
{
    parent.Set([&](const Request&) { return Whole(body); });
    EXPECT_EQ(Run(Target(NullOr<uint64_t>())).state, DownloadStatus::COMPLETED);
    const std::vector<Request> requests = parent.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The same target as in the probing test, but with no maximum: the size is not needed, so
    // there is no HEAD, the parent is used and nothing is counted.
    EXPECT_EQ(manager->ActiveDownloadsSize(), 0u);
}

TEST_F(RelayDownloaderTest, CaBundleOfTheAdministratorsCertificatesThenTheDefault)
{
    const std::string root = settings.Root();
    const auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    for (const char* dir : {"/storage", "/storage/TrustedDownloadCerts", "/client", "/client/__KIVData",
                            "/client/__KIVData/testsite"})
        ::mkdir((root + dir).c_str(), 0755);
    // Each file holds a short text of its own, so the bundle's content shows which files were
    // taken and in what order.
    write(root + "/client/__KIVData/testsite/ca-bundle.crt", "DEFAULT");
    write(root + "/storage/TrustedDownloadCerts/a.crt", "A");
    write(root + "/storage/TrustedDownloadCerts/b.pem", "B");
    write(root + "/storage/TrustedDownloadCerts/c.CRT", "C");
    write(root + "/storage/TrustedDownloadCerts/d.cer", "D");
    write(root + "/single.txt", "X");
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                    U8("StoragePath"), FixtureText(root + "/storage")));
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("TrennavarClient"), U8("GlobalOptions"),
                                                    U8("StoragePath"), FixtureText(root + "/client")));
    ASSERT_TRUE(SetSettingValueString(U8("_KIVRelay_Download_TestSiteName"), U8("testsite")));
    ASSERT_TRUE(SetSettingValueString(U8("_KIVRelay_Download_CaCertPath"), FixtureText(root + "/single.txt")));
    const auto read = [](const FileLocation& file) {
        std::ifstream in(FixtureString(file.PathRef()));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    EXPECT_EQ(FixtureString(downloader->GetDefaultCaCertPath().PathRef()),
              root + "/client/__KIVData/testsite/ca-bundle.crt");
    const std::string bundle = root + "/bundle";
    write(bundle, "");
    EXPECT_EQ(FixtureString(downloader->GetCaCertPath(FileLocation(FixtureText(bundle))).PathRef()), bundle);
    // The folder's files come first, then the single configured file, then the default, with a
    // line break between them. C and D are missing: names ending in .CRT or .cer are not picked
    // up.
    EXPECT_EQ(read(FileLocation(FixtureText(bundle))), "A\nB\nX\nDEFAULT");

    // Nothing of the administrator's: the default bundle itself, the given file left empty.
    for (const char* name : {"a.crt", "b.pem"})
        ::unlink((root + "/storage/TrustedDownloadCerts/" + name).c_str());
    ASSERT_TRUE(SetSettingValueString(U8("_KIVRelay_Download_CaCertPath"), U8("")));
    write(bundle, "");
    // With nothing to merge, the returned path is the default bundle's own and the file passed in
    // is not written. Callers must use the returned path rather than the one they gave.
    EXPECT_EQ(FixtureString(downloader->GetCaCertPath(FileLocation(FixtureText(bundle))).PathRef()),
              root + "/client/__KIVData/testsite/ca-bundle.crt");
    EXPECT_EQ(read(FileLocation(FixtureText(bundle))), "");
    // The default ignored as well: the empty file.
    ASSERT_TRUE(SetSettingValueBoolean(U8("_KIVRelay_Download_IgnoreDefaultCaCerts"), true));
    EXPECT_EQ(FixtureString(downloader->GetCaCertPath(FileLocation(FixtureText(bundle))).PathRef()), bundle);
    ASSERT_TRUE(SetSettingValueBoolean(U8("_KIVRelay_Download_IgnoreDefaultCaCerts"), false));
    ASSERT_TRUE(SetSettingValueString(U8("_KIVRelay_Download_TestSiteName"), U8("")));
}

TEST_F(RelayDownloaderTest, DefaultBundleFromTheRelaysGatheredSitesBeforeTheClientsCopies)
{
    const std::string root = settings.Root();
    const auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    for (const char* dir : {"/client", "/client/__KIVData", "/client/__KIVData/testsite",
                            "/client/__KIVData/supportsite", "/gathered", "/gathered/test", "/gathered/support"})
        ::mkdir((root + dir).c_str(), 0755);
    // Each bundle's text is the folder it lies in, which makes the copies distinguishable when a
    // test fails.
    for (const char* dir : {"/client/__KIVData/testsite", "/client/__KIVData/supportsite", "/gathered/test",
                            "/gathered/support"})
        write(root + dir + "/ca-bundle.crt", dir);
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("TrennavarClient"), U8("GlobalOptions"),
                                                    U8("StoragePath"), FixtureText(root + "/client")));
    const std::string testURL = "http://root.example.test:52311/cgi-bin/kivgather.exe/kivtest";
    const std::string supportURL = "http://root.example.test:52311/cgi-bin/kivgather.exe/kivsupport";
    ASSERT_TRUE(SetSettingValueString(U8("_KIVRelay_Download_TestSiteName"), U8("testsite")));
    ASSERT_TRUE(SetSettingValueString(U8("_KIVRelay_Download_SupportSiteName"), U8("supportsite")));
    ASSERT_TRUE(SetSettingValueString(U8("_KIVRelay_Download_TestSiteGatherURL"), FixtureText(testURL)));
    ASSERT_TRUE(SetSettingValueString(U8("_KIVRelay_Download_SupportSiteGatherURL"), FixtureText(supportURL)));
    // The gather state's answer per gather URL; a site not gathered answers an empty location.
    std::map<std::string, std::string> gathered = {{testURL, root + "/gathered/test"},
                                                   {supportURL, root + "/gathered/support"}};
    std::vector<std::string> asked;
    downloader->SetGatheredSiteFolder([&](const URL& url) {
        const std::string text = FixtureString(url.UTextWithFragment());
        // Every question is noted, so the test can check not just the answer but also whether the
        // hook was called at all.
        asked.push_back(text);
        const auto found = gathered.find(text);
        return found == gathered.end() ? FileLocation() : FileLocation(FixtureText(found->second));
    });
    const auto defaultBundle = [&] { return FixtureString(downloader->GetDefaultCaCertPath().PathRef()); };

    EXPECT_EQ(defaultBundle(), root + "/gathered/test/ca-bundle.crt");
    // The test site had the file, so the support site was not asked about.
    EXPECT_EQ(asked, std::vector<std::string>{testURL});
    // The test site gathered without the file, then not gathered at all: the gathered support site.
    ::unlink((root + "/gathered/test/ca-bundle.crt").c_str());
    EXPECT_EQ(defaultBundle(), root + "/gathered/support/ca-bundle.crt");
    // With its entry gone the hook answers an empty location for the test site, which must lead to
    // the same fallback as a gathered folder without the file.
    gathered.erase(testURL);
    EXPECT_EQ(defaultBundle(), root + "/gathered/support/ca-bundle.crt");
    // A gathered folder that is gone from disk counts as not gathered: the client's test site.
    gathered[supportURL] = root + "/gathered/missing";
    EXPECT_EQ(defaultBundle(), root + "/client/__KIVData/testsite/ca-bundle.crt");
    // No gather URL set: the gather state is not asked.
    gathered[supportURL] = root + "/gathered/support";
    ASSERT_TRUE(SetSettingValueString(U8("_KIVRelay_Download_TestSiteGatherURL"), U8("")));
    ASSERT_TRUE(SetSettingValueString(U8("_KIVRelay_Download_SupportSiteGatherURL"), U8("")));
    asked.clear();
    EXPECT_EQ(defaultBundle(), root + "/client/__KIVData/testsite/ca-bundle.crt");
    EXPECT_TRUE(asked.empty());
    // Hook reset (the gather state going away): only the client's copies, the test site's first.
    ASSERT_TRUE(SetSettingValueString(U8("_KIVRelay_Download_SupportSiteGatherURL"), FixtureText(supportURL)));
    // An empty function takes the hook away while a gather URL is still set. It also ends the
    // downloader's use of the local variables that the lambda refers to.
    downloader->SetGatheredSiteFolder(RelayDownloader::GatheredSiteFolder());
    ::unlink((root + "/client/__KIVData/testsite/ca-bundle.crt").c_str());
    EXPECT_EQ(defaultBundle(), root + "/client/__KIVData/supportsite/ca-bundle.crt");
    EXPECT_TRUE(asked.empty());
    for (const char* name : {"_KIVRelay_Download_TestSiteName", "_KIVRelay_Download_SupportSiteName",
                             "_KIVRelay_Download_SupportSiteGatherURL"})
        ASSERT_TRUE(SetSettingValueString(FixtureText(name), U8("")));
}

TEST_F(RelayDownloaderTest, LargeBodyCutKeepsWhatArrivedThenResumedAndVerified)
{
    // Bodies over several of the writer's blocks: a cut transfer leaves every byte it received in the progress
    // file; a resumed file is digested whole (the part on disk included) before it is completed.
    std::string large(2500000, '\0');
    // The i / 4099 term shifts the pattern slowly, so it does not simply repeat every 251 bytes. A
    // block written at the wrong offset then changes the digest.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 131 + i / 4099) % 251);
    const auto target = [&](uint32_t index) {
        return DownloadRequestTarget::Indexed(7, index, URL(FixtureText(source.url + "file")), Sha1Of(large),
                                              NullOr<uint64_t>(large.size()));
    };
    // One whole block, half of another and 17 bytes, 1572881 in all. The cut falls inside a block,
    // so the part not yet filling one must be written as well.
    const size_t cut = 1048576 + 1048576 / 2 + 17;
    parent.Set([&](const Request&) {
        return Response("200 OK", "Content-Length: " + std::to_string(large.size()) + "\r\n", large.substr(0, cut));
    });
    EXPECT_EQ(Run(target(1)).state, DownloadStatus::FAILED);
    {
        std::ifstream in(FixtureString(Progress(target(1)).PathRef()), std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept.size(), cut);
        EXPECT_TRUE(kept == large.substr(0, cut));
    }

    parent.Set([&](const Request&) { return From(large, cut, cut); });
    // A wrong byte in the part on disk is caught: only the whole file's digest counts.
    WriteProgress(target(2), large.substr(0, cut - 1) + "?");
    // The length on disk is right and so is the range that follows, but the last byte kept is '?'
    // where the content has the value 6. This case runs before the successful one, while no file
    // with this digest is held yet.
    EXPECT_EQ(Run(target(2)).state, DownloadStatus::FAILED);
    WriteProgress(target(3), large.substr(0, cut));
    EXPECT_EQ(Run(target(3)).state, DownloadStatus::COMPLETED);
    EXPECT_TRUE(HasField(parent.Requests().back(), "range: bytes=" + std::to_string(cut) + "-\r\n"));
}

TEST_F(RelayDownloaderTest, StopDuringAnAttemptSuspendsAndKeepsWhatArrived)
{
    std::string large(2500000, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 29 + i / 3001) % 253);
    const DownloadRequestTarget target = DownloadRequestTarget::Indexed(
        7, 1, URL(FixtureText(source.url + "file")), Sha1Of(large), NullOr<uint64_t>(large.size()));
    // One block and 1000 bytes: the block is written while the transfer runs, and the 1000 bytes
    // are what must not be lost when it is stopped.
    const size_t cut = 1048576 + 1000;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    parent.Set([&](const Request&) {
        return Response("200 OK", "Content-Length: " + std::to_string(large.size()) + "\r\n", large.substr(0, cut));
    });
    parent.SetHold([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits on the flag, so a release that comes before the wait is not missed. The time limit
        // keeps the stub's thread from hanging for good.
        released.wait_for(lock, std::chrono::seconds(120), [&] { return release; });
    });
    const auto unhold = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        released.notify_all();
    };
    // Released on every way out, so that the stub's thread can end.
    struct Unhold {
        // Declared after the mutex, the flag and the condition variable, so it is destroyed before
        // them and the hold is let go while they still exist. This also covers an assertion that
        // leaves the test early.
        std::function<void()> run;
        ~Unhold() { run(); }
    } guard{unhold};
    const auto length = [&] {
        std::ifstream in(FixtureString(Progress(target).PathRef()), std::ios::binary | std::ios::ate);
        // Counts as 0 while the progress file does not exist yet, so the loop below simply goes on
        // waiting.
        return in ? static_cast<uint64_t>(in.tellg()) : 0;
    };

    manager->QueueDownloads({target}, DownloadWhen::Normal);
    // The attempt is under way once the first whole block is on disk.
    for (int i = 0; i < 6000 && length() < 1048576; ++i) {
        manager->DoWork();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(length(), 1048576u);
    // Called while the parent is still holding the connection open, so stopping must not depend on
    // the parent finishing. The release comes afterwards.
    manager->Suspend();
    unhold();
    // The loop above needed just the first block on disk. The exact length now shows that the last
    // 1000 bytes were written when the attempt was stopped.
    EXPECT_EQ(length(), cut);
    EXPECT_EQ(DownloadState(settings, clock).GetStatus(target).Value().state, DownloadStatus::SUSPENDED);

    // The second transfer should run through without a pause, and the hold refers to variables of
    // this test that the host would outlive.
    parent.SetHold(nullptr);
    parent.Set([&](const Request&) { return From(large, cut, cut); });
    manager->Resume();
    EXPECT_EQ(Run(target).state, DownloadStatus::COMPLETED);
    EXPECT_TRUE(HasField(parent.Requests().back(), "range: bytes=" + std::to_string(cut) + "-\r\n"));
}

// Many small files from a parent that keeps connections alive: the downloads share the relay's pooled parent
// connections, so the parent sees at most as many connections as downloads run at once, not one per file.
TEST_F(RelayDownloaderTest, SmallFilesFromTheParentShareKeptAliveConnections)
{
    constexpr uint32_t cFiles = 60;
    settings.maxJobs = 4;
    std::map<std::string, std::string> files;
    std::vector<DownloadRequestTarget> targets;
    for (uint32_t i = 1; i <= cFiles; ++i) {
        // Number and length differ from file to file, so every file has its own digest and has to
        // be fetched itself; equal contents could be served from one download.
        const std::string content = "file " + std::to_string(i) + std::string(100 + i, 'x');
        files["/qvmirror/downloads/7/" + std::to_string(i)] = content;
        targets.push_back(DownloadRequestTarget::Indexed(7, i, URL(FixtureText(source.url + "file")), Sha1Of(content),
                                                         NullOr<uint64_t>(content.size())));
    }
    testpeer::HTTPPeer keepAlive([&](const testpeer::Message& request) {
        const auto found = files.find(request.Target());
        if (found == files.end())
            return testpeer::Response(404, "Not Found", "");
        return testpeer::Response(200, "OK", found->second);
    });
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationClientPrivate, U8("Relay"), U8("Control"),
                                                    U8("Server1"), FixtureText(keepAlive.URL("/"))));
    // The local client's storage, without credentials: the parent requester looks there when it is built.
    const std::string storage = settings.Root() + "/client";
    ::mkdir(storage.c_str(), 0755);
    ::mkdir((storage + "/KeyStorage").c_str(), 0755);
    ConfigurationString(cConfigurationServer, U8("TrennavarClient"), U8("GlobalOptions"), U8("StoragePath"), U8(""))
        .Set(FixtureText(storage));
    NoThrottle throttle;
    NoNotifications notifications;
    UnixPlatform::Event requesterStop;
    RelayHTTPRequester pooled(throttle, 1, notifications, requesterStop);
    RelayDownloader pooledDownloader(settings, *manager, pooled);
    // The manager outlives this test's downloader and requester, so the fixture's downloader has
    // to be put back before the test returns.
    manager->SetDownloader(&pooledDownloader);

    manager->QueueDownloads(targets, DownloadWhen::Normal);
    size_t completed = 0;
    uint32_t mostAtOnce = 0;
    // Far above a quiet run: a minute of passes 5 ms apart.
    for (int pass = 0; pass < 12000 && completed < cFiles; ++pass) {
        manager->DoWork();
        // Sampled right after each work pass, when new downloads have been started. It confirms
        // the job limit that the connection count is compared with below.
        mostAtOnce = std::max(mostAtOnce, manager->NumberInProgress());
        // Counted afresh on every pass from the recorded states, as a running total would count a
        // finished file again each time.
        completed = 0;
        const DownloadState state(settings, clock);
        for (const DownloadRequestTarget& target : targets) {
            const NullOr<DownloadStatus> status = state.GetStatus(target);
            completed += !status.IsNull() && status.Value().state == DownloadStatus::COMPLETED;
        }
        if (completed < cFiles)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Suspended before the exchange, so no download is still using the pooled downloader when the
    // fixture's one takes over and the local objects go away.
    manager->Suspend();
    manager->SetDownloader(downloader.get());
    manager->Resume();

    EXPECT_EQ(completed, cFiles);
    // Exactly one request for each file: none was repeated, and together with the empty source
    // list below this shows that the parent served them all.
    EXPECT_EQ(keepAlive.Requests().size(), cFiles);
    EXPECT_LE(mostAtOnce, settings.maxJobs);
    // One connection per download would be 60.
    EXPECT_GE(keepAlive.Connections(), 1);
    EXPECT_LE(keepAlive.Connections(), static_cast<int>(settings.maxJobs));
    EXPECT_TRUE(source.Requests().empty());
}
