// Gathers from a stub parent giving answers a real parent's store would not: bodies around the body-size limit
// (a program of its own, because the limit is read once per process and this one sets it to 1 MiB before anything
// reads it), computers out of ID order, and answers cut short.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "MailboxTestSupport.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "http/client/HTTPRequester.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "core/NoMoreData.h"
#include "mailbox/MailboxGather.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxState.h"
#include "mailbox/RelayMailboxDatabase.h"

using namespace mailboxtest;

namespace {

// A parent on loopback that answers every request, after reading it whole, with 200 and the body given for its
// path, else the one body; or with the raw answer given for the path (a cut-short one).
class OneAnswerParent {
public:
    // Once the constructor returns, the port is listening, so a client may connect at once even if
    // the thread has not run yet.
    explicit OneAnswerParent(std::string body, std::map<std::string, std::string> byPath = {},
                             std::map<std::string, std::string> rawByPath = {})
        : m_body(std::move(body)), m_byPath(std::move(byPath)), m_rawByPath(std::move(rawByPath))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which makes the system pick a free one;
        // getsockname then reads back which. Parallel test runs therefore do not collide on a
        // port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("parent socket");
        m_port = ntohs(address.sin_port);
        // Started last, when the socket and the maps are set. From here on those stay unchanged
        // until the join, so the thread reads them without a lock; only the two atomics change.
        m_thread = std::thread([this] { Serve(); });
    }
    ~OneAnswerParent()
    {
        // The order matters: the flag ends the loop, the join waits for it, and only then is the
        // socket closed, so the thread never polls a closed descriptor.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    URL Address() const
    {
        const std::string text = "http://127.0.0.1:" + std::to_string(m_port) + "/";
        return URL(CopiedUString<UTF8>(Ref(text)).Ref());
    }
    // Lets a test tell how far an exchange went, since each accepted connection counts as one
    // request.
    int Requests() const { return m_requests; }

private:
    // Handles one connection at a time: read the request, pick the answer by path, send it and
    // close. A client that wants more has to connect again.
    void Serve()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            // The 50 ms limit lets the loop look at the stop flag when nobody connects; waiting in
            // accept alone would hang the destructor.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string request;
            char buffer[4096];
            // Stays npos until the blank line after the headers has arrived, then holds the full
            // length of the request, headers and body.
            std::size_t wanted = std::string::npos;
            while (wanted == std::string::npos || request.size() < wanted) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                // A closed or failed connection ends the reading with whatever has arrived, so the
                // loop cannot spin on it.
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
                const std::size_t end = request.find("\r\n\r\n");
                if (wanted == std::string::npos && end != std::string::npos) {
                    const std::size_t length = request.find("Content-Length: ");
                    // With the headers ending at offset 100 and a Content-Length of 30, wanted is
                    // 100 + 4 + 30 = 134. The 16 skips the header's name, colon and space. A
                    // header not found, or found only past the blank line, counts as no body.
                    wanted = end + 4 + (length < end ? std::stoul(request.substr(length + 16)) : 0);
                }
            }
            // Counted before the answer is sent, so a client holding its answer finds its own
            // request in the number.
            ++m_requests;
            // Takes the text between the first two spaces: in "POST /mailbox-request HTTP/1.1" it
            // starts at 5 and the next space is at 21, which gives the 16 characters of the path.
            const std::size_t start = request.find(' ') + 1;
            const std::string path = request.substr(start, request.find(' ', start) - start);
            const auto known = m_byPath.find(path);
            const std::string& body = known == m_byPath.end() ? m_body : known->second;
            const auto raw = m_rawByPath.find(path);
            // A raw answer wins over both kinds of body and is sent as it stands, so its
            // Content-Length may promise more than follows.
            const std::string answer =
                raw != m_rawByPath.end()
                    ? raw->second
                    : "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    std::string m_body;
    std::map<std::string, std::string> m_byPath;
    std::map<std::string, std::string> m_rawByPath;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

class StubParentGather : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the environment variable and both
    // configuration files are in place before any test body reads a setting.
    static void SetUpTestSuite()
    {
        // Static, so the directory outlives this function and the configuration stays readable for
        // the tests.
        static TemporaryDirectory root;
        ::setenv("KIV_ROOT", root.Path().c_str(), 1);
        // Each mkdir makes one level only, so parents come before their children.
        for (const char* d : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
            ::mkdir((root.Path() + d).c_str(), 0755);
        // The value counts MiB: 1 gives the 1048576 bytes that the first test asserts.
        WriteFile(root.Path() + "/var/opt/KIVRelay/kivrelay.config",
                  "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_HTTPServer_BodySizeLimit]\n"
                  "value = 1\n\n");
        WriteFile(root.Path() + "/var/opt/KIVClient/kivclient.config", "");
        InitializeOpenSSL(false);
        InstallCryptoServices();
    }

    // A new fixture object is made for each test, so files stored by one test are not found by the
    // next.
    TemporaryDirectory child;
    HTTPRequester requester;
    UnixPlatform::Event stop;
};

}  // namespace

TEST_F(StubParentGather, AnAnswerUpToTheLimitIsReadAndOnePastItFailsTheExchange)
{
    // An ASSERT, because the sizes below are chosen around this limit and would prove nothing with
    // another one.
    ASSERT_EQ(BodySizeLimit(), 1048576u);
    // An empty response of version 2 without an epoch; bytes after it are not read.
    const std::string empty = Unhex("02010000000000000000");
    const struct {
        std::size_t size;
        bool fits;
    } cases[] = {{1048576, true}, {1048577, false}, {4 * 1048576, false}};
    for (const auto& c : cases) {
        std::string body = empty;
        // Pads the ten bytes of the response with zeros to the exact size. The limit applies to
        // the whole body, even to bytes the reader has no use for.
        body.resize(c.size, '\0');
        OneAnswerParent parent(body);
        MailboxRequest request;
        request.mailboxVersions = {{20, ManyVersion()}};
        const FileLocation base(Ref(child.File("mailbox")));
        if (c.fits) {
            const MailboxResponse response = ProcessMailboxGather(request, parent.Address(), base, requester, stop, false);
            EXPECT_TRUE(response.computers.empty()) << c.size;
        } else {
            EXPECT_THROW(ProcessMailboxGather(request, parent.Address(), base, requester, stop, false),
                         HTTPBodySizeLimitReached)
                << c.size;
        }
        // One request in either case: an empty response names nothing to fetch, and an oversized
        // one is not asked for again.
        EXPECT_EQ(parent.Requests(), 1) << c.size;
    }
}

TEST_F(StubParentGather, ChildrenHearOfTheGatheredMailboxesInTheResponsesOrder)
{
    // Version 1, no epoch, no files; computers 21 then 20, version 3, signed by certificate 4.
    const std::string computer = "01 03000000 40420f0000000000 04000000 73696721 04000000 00000000";
    // Numbers are little-endian, so 15 and 14 in hex are computers 21 and 20. The two records are
    // otherwise equal, which leaves the order as the only thing to tell them apart.
    const std::string response = Unhex("01 01 00000000 02000000 1500000000000000" + computer + "1400000000000000" +
                                       computer);
    // Only the certificate has a path of its own; any other request, the gather itself included,
    // gets the response.
    OneAnswerParent parent(response, {{"/mailbox/certificates/4.crt",
                                       ReadFile(std::string(KIV_SOURCE_DIR) + "/tools/pki/dev/serversigning.cert.pem")}});
    const FileLocation base(Ref(child.File("mailbox")));
    RelayMailboxDatabase store{base};
    Descendants below{{20, 21}};
    MailboxState state{base, store, below};  // queues both
    HeardMailboxes listener;
    ASSERT_TRUE(state.GatherQueued(stop, requester, parent.Address(), listener));
    // One notice carrying both computers, 21 before 20. A listener told in ID order, or once per
    // computer, would fail here.
    EXPECT_EQ(listener.heard, (std::vector<std::vector<MailboxVersion>>{{{21, Version({3})}, {20, Version({3})}}}));
    EXPECT_EQ(state.LocalVersion(20), Version({3}));
    EXPECT_EQ(state.LocalVersion(21), Version({3}));
}

TEST_F(StubParentGather, ACutShortAnswerStoresNothing)
{
    const std::string file = "mailbox file one\r\n";
    // Version 1, no epoch, file 1 (SHA-1 of the file), computer 20 of version 3 referencing it, certificate 4.
    const std::string whole = Unhex("01 01 01000000 0100000000000000 0100000000000000 14000000"
                                    "a11a60e23022d7a2b8ae7f2084ac378afbbcb6e4 00000000 01000000 1400000000000000"
                                    "01 03000000 40420f0000000000 04000000 73696721 04000000"
                                    "01000000 0100000000000000 02000000 6564");
    // All three blocks share this base, and the last one stores the file. It has to stay last, or
    // the check for a missing file would find that copy.
    const FileLocation base(Ref(child.File("mailbox")));
    const std::string stored = Str(MailboxFileLocation(base, SHA1("a11a60e23022d7a2b8ae7f2084ac378afbbcb6e4")).PathRef());
    MailboxRequest request;
    request.mailboxVersions = {{20, ManyVersion()}};
    {
        // The response itself ends inside its computer record: nothing is fetched.
        OneAnswerParent parent(whole.substr(0, whole.size() - 5));
        // The record ends with a four-byte length and the two bytes it announces. Five bytes fewer
        // leave only one byte of that length, so the reader runs out of data.
        EXPECT_THROW(ProcessMailboxGather(request, parent.Address(), base, requester, stop, false), NoMoreData);
        EXPECT_EQ(parent.Requests(), 1);
    }
    {
        // The file's answer promises 18 bytes and the connection closes after 7: no file at its place.
        OneAnswerParent parent(whole, {}, {{"/mailbox/files/a1/1a/a11a60e23022d7a2b8ae7f2084ac378afbbcb6e4",
                                            "HTTP/1.1 200 OK\r\nContent-Length: 18\r\nConnection: close\r\n\r\nmailbox"}});
        EXPECT_ANY_THROW(ProcessMailboxGather(request, parent.Address(), base, requester, stop, false));
        // The response and one fetch after it: the broken fetch ends the exchange, with no retry
        // and no further download.
        EXPECT_EQ(parent.Requests(), 2);
        EXPECT_NE(::access(stored.c_str(), F_OK), 0);
    }
    {
        // Whole, it is stored.
        OneAnswerParent parent(whole, {{"/mailbox/files/a1/1a/a11a60e23022d7a2b8ae7f2084ac378afbbcb6e4", file},
                                       {"/mailbox/certificates/4.crt",
                                        ReadFile(std::string(KIV_SOURCE_DIR) + "/tools/pki/dev/serversigning.cert.pem")}});
        // The failures before it left nothing in the base that hinders a complete gather.
        EXPECT_EQ(ProcessMailboxGather(request, parent.Address(), base, requester, stop, false).computers.size(), 1u);
        EXPECT_EQ(ReadFile(stored), file);
    }
}
