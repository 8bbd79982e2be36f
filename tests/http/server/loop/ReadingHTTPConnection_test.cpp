// The head reader over a socket pair: what it makes of a head, whatever the reads cut it into, and that a reader
// and a request used again for a connection's next head carry nothing over from the last.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/IPAddressText.h"
#include "http/server/HTTPRequestError.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/ReadingHTTPConnection.h"
#include "http/server/loop/Sockets.h"

namespace {

class QuietLogger : public HTTPServerLogger {
public:
    void Critical(const UStringRef<UTF8>&) override {}
    void Debug(const UStringRef<UTF8>&) override {}
    void AuditSSL(const UStringRef<UTF8>&) override {}
};

HTTPServerConfiguration Configuration()
{
    HTTPServerConfiguration c;
    c.SetDefaults();
    c.MaxRequestLineLength = 64;
    return c;
}

// A connected pair: the reader's end goes into a request, the test writes to the other.
struct Pair {
    Pair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
        reader = fds[0];
        writer = fds[1];
    }
    ~Pair()
    {
        ::close(writer);
        if (!taken) ::close(reader);
    }
    ConnectedSocket Socket(const HTTPServerConfiguration& c)
    {
        taken = true;
        return ConnectedSocket(AutoSOCKET(reader), nullptr, TextToIPAddress(ConstData("127.0.0.1")), c);
    }
    void Write(const std::string& bytes) const
    {
        if (::write(writer, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("write");
    }
    int reader;
    int writer;
    bool taken = false;
};

// The request as far as a peer or a plug-in could tell, or how reading it failed. What follows the head is
// the rest of the read that completed it, then what no read has taken yet.
std::string Describe(const ReadingHTTPConnection& r, const std::string& unread)
{
    if (!r.IsHeadComplete()) return r.IsDone() ? "done, incomplete" : "waiting";
    const HTTPRequestParameters& q = r.Request();
    std::string d = HTTPText::Std(q.method.Name()) + " " + HTTPText::Std(q.url.UTextWithFragment()) + "\n";
    for (auto h = q.headers.begin(); h != q.headers.end(); ++h)
        d += HTTPText::Std(h.Name()) + "=" + HTTPText::Std(h.Value()) + "\n";
    d += q.closeAfterResponse ? "close" : "keep";
    const ConstData rest = q.remainingData.Rest();
    const std::string after = std::string(rest.Chars(), rest.Length()) + unread;
    if (!after.empty()) d += " rest=" + after;
    return d;
}

std::string Failure(const std::exception& e)
{
    if (const auto* h = dynamic_cast<const HTTPRequestError*>(&e)) return "status " + std::to_string(h->Status());
    return std::string("error ") + typeid(e).name();
}

// Feeds the pieces one read each, the first piece as starting data when asked (a kept-alive connection's
// bytes left over from its last request).
std::string Read(ReadingHTTPConnection& r, const Pair& pair, const std::vector<std::string>& pieces)
{
    std::size_t fed = 0;
    try {
        if (r.HasStartingData()) r.ProcessStartingData();
        for (; fed < pieces.size() && !r.IsDone(); ++fed) {
            pair.Write(pieces[fed]);
            r.Read(TimeMark());
        }
    } catch (const std::exception& e) {
        return Failure(e);
    }
    std::string unread;
    char buffer[256];
    for (ssize_t n; (n = ::recv(pair.reader, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) unread.append(buffer, n);
    for (; fed < pieces.size(); ++fed) unread += pieces[fed];
    return Describe(r, unread);
}

std::string ReadFresh(const std::vector<std::string>& pieces, const std::string& starting = "")
{
    const HTTPServerConfiguration c = Configuration();
    QuietLogger logger;
    Pair pair;
    ReadingHTTPConnection r(pair.Socket(c), c, logger, TimeMark(),
                            ConstData(starting.data(), starting.data() + starting.size()));
    return Read(r, pair, pieces);
}

struct Case {
    const char* head;
    const char* outcome;
};

const Case cases[] = {
    {"GET /a HTTP/1.1\r\nHost: h\r\n\r\n", "GET /a\nHost=h\nkeep"},
    {"GET /a HTTP/1.1\nHost: h\n\n", "GET /a\nHost=h\nkeep"},
    {"GET /a HTTP/1.1\n\rHost: h\r\n\r\n", "status 400"},
    {"GET /a HTTP/1.1\r\nHost: h\r\n\n\r\n", "GET /a\nHost=h\nkeep rest=\r\n"},
    {"POST /p?q HTTP/1.0\r\nHost: h\r\nContent-Length: 3\r\n\r\nabcGET",
     "POST /p?q\nContent-Length=3\nHost=h\nclose rest=abcGET"},
    {"GET / HTTP/1.0\r\nConnection: x, Keep-Alive\r\nHost: h\r\n\r\n", "GET /\nConnection=x, Keep-Alive\nHost=h\nkeep"},
    {"GET / HTTP/1.1\r\nconnection: keep-alive\r\nConnection: CLOSE \r\nHost: h\r\n\r\n",
     "GET /\nconnection=keep-alive\nconnection=CLOSE\nHost=h\nclose"},
    {"GET / HTTP/1.1\r\nHost: h\r\nX-F: one\r\n two\r\n\tthree\r\nx-f: 2\r\n\r\n",
     "GET /\nHost=h\nX-F=one two\tthree\nX-F=2\nkeep"},
    {"GET / HTTP/1.1\r\nHost: h\r\nX:  \t spaced \t \r\n\r\n", "GET /\nHost=h\nX=spaced\nkeep"},
    {"GET / HTTP/1.1\r\n\r\n", "status 400"},
    {"GET / HTTP/1.1\r\n Host: h\r\n\r\n", "status 400"},
    {"GET / HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", "status 400"},
    {"GET / HTTP/1.1\rHost: h\r\n\r\n", "status 400"},
    {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01" "b\r\n\r\n", "status 400"},
    {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "status 400"},
    {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", "status 400"},
    {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", "status 501"},
    {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", "status 400"},
    {"HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", "status 501"},
    {"GET /a\x7f HTTP/1.1\r\nHost: h\r\n\r\n", "status 400"},
    // Longer than the 64 bytes a line may have; the length is judged before the bare CR after it.
    {"GET /a HTTP/1.1\r\nHost: h\r\nX: 01234567890123456789012345678901234567890123456789012345678901\r\n\r\n",
     "status 414"},
    {"GET /0123456789012345678901234567890123456789012345678901234567 HTTP/1.1\rX\r\n", "status 414"},
    {"GET /a HTTP/1.1\r\nX: 0123456789012345678901234567890123456789012345678901234567890\r\nHost: h\r\n\r\n",
     "GET /a\nHost=h\nX=0123456789012345678901234567890123456789012345678901234567890\nkeep"},
    // The request line: one space between its parts, a version of HTTP/digit.digit, 1.0 or 1.1 served.
    {"GET /a HTTP/1.1\x1b\r\nHost: h\r\n\r\n", "status 400"},
    {"GET /a HTTP/1.1\x7f\r\nHost: h\r\n\r\n", "status 400"},
    {"GET /a HTTP/1.1\f\r\nHost: h\r\n\r\n", "status 400"},
    {"GET /a HTTP/1.1 extra\r\nHost: h\r\n\r\n", "status 400"},
    {"GET /a FOO\r\nHost: h\r\n\r\n", "status 400"},
    {"GET /a http/1.1\r\nHost: h\r\n\r\n", "status 400"},
    {"GET /a HTTP/1.10\r\nHost: h\r\n\r\n", "status 400"},
    {"GET /a HTTP/1\r\nHost: h\r\n\r\n", "status 400"},
    {"GET /a \r\nHost: h\r\n\r\n", "status 400"},
    {"GET  /a HTTP/1.1\r\nHost: h\r\n\r\n", "status 400"},
    {"GET /a  HTTP/1.1\r\nHost: h\r\n\r\n", "status 400"},
    {"GET /a HTTP/9.9\r\nHost: h\r\n\r\n", "status 505"},
    {"GET /a HTTP/2.0\r\nHost: h\r\n\r\n", "status 505"},
    {"GET /a HTTP/1.2\r\nHost: h\r\n\r\n", "status 505"},
    {"FOO /a HTTP/9.9\r\nHost: h\r\n\r\n", "status 501"},
    // HTTP/1.1 names an authority, if an empty one; HTTP/1.0 need not.
    {"GET /a HTTP/1.1\r\nX: y\r\n\r\n", "status 400"},
    {"GET /a HTTP/1.0\r\nX: y\r\n\r\n", "GET /a\nX=y\nclose"},
    {"GET /a HTTP/1.1\r\nHost: h\r\n", "waiting"},
    {"GET /a HTTP/1.1\r\nHost: h\r\n\r", "waiting"},
};

TEST(ReadingHTTPConnectionTest, AHeadMeansTheSameHoweverTheReadsCutIt)
{
    for (const Case& c : cases) {
        const std::string head = c.head;
        EXPECT_EQ(ReadFresh({head}), c.outcome) << head;
        for (std::size_t cut = 1; cut < head.size(); ++cut) {
            const std::string a = head.substr(0, cut), b = head.substr(cut);
            EXPECT_EQ(ReadFresh({a, b}), c.outcome) << head << " cut at " << cut;
            EXPECT_EQ(ReadFresh({b}, a), c.outcome) << head << " starting with " << cut << " bytes";
        }
        std::vector<std::string> bytes;
        for (const char byte : head) bytes.emplace_back(1, byte);
        EXPECT_EQ(ReadFresh(bytes), c.outcome) << head << " byte by byte";
    }
}

TEST(ReadingHTTPConnectionTest, AVersionFollowedByANulIsNoVersion)
{
    const std::string head("GET /a HTTP/1.1\0\r\nHost: h\r\n\r\n", 29);
    EXPECT_EQ(ReadFresh({head}), "status 400");
    EXPECT_EQ(ReadFresh({head.substr(0, 16), head.substr(16)}), "status 400");
}

TEST(ReadingHTTPConnectionTest, AReaderAndARequestUsedAgainStartFromNothing)
{
    // Each first head leaves something behind (fields, an HTTP/1.0 close, a partial or failed line, a cut
    // CR); every second head must read as it would on a fresh reader.
    const char* const firsts[] = {
        "GET /one HTTP/1.0\r\nHost: first\r\nX-Only-First: 1\r\n\r\n",
        "POST /one HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
        "GET /one HTTP/1.1\r\nHost: h\r\nX-Partial: abc",
        "GET /one HTTP/1.1\r\nHost: h\r\nX: y\r",
        "GET /one HTTP/1.1\r\nHost: h\r\nBad Name: v\r\n\r\n",
    };
    const HTTPServerConfiguration c = Configuration();
    QuietLogger logger;
    for (const char* first : firsts) {
        for (const Case& second : cases) {
            Pair pair;
            auto reader = std::make_unique<ReadingHTTPConnection>(pair.Socket(c), c, logger, TimeMark(), ConstData());
            Read(*reader, pair, {first});
            // As the server does once the answer is out: the next head goes into the same request, or, after a
            // failed one, the reader serves another connection.
            HTTPRequestPtr request = reader->Parameters();
            const bool complete = reader->IsHeadComplete();
            reader->Release();
            Pair other;
            if (!complete) request = std::make_shared<HTTPRequestParameters>(other.Socket(c));
            const ConstData rest = request->remainingData.Rest();
            reader->Restart(std::move(request), TimeMark(), rest, true);
            EXPECT_TRUE(reader->IsIdleKeptAlive());
            EXPECT_EQ(Read(*reader, complete ? pair : other, {second.head}), second.outcome)
                << "after " << first << " came " << second.head;
        }
    }
}

TEST(ReadingHTTPConnectionTest, AReadWithNothingThereLeavesTheConnectionWaiting)
{
    // The poll's readiness can be stale when the loop acts on it: a kept-alive connection whose request
    // thread took the bytes it was reported for, handed back in the same pass. Nothing to read is no failure.
    const HTTPServerConfiguration c = Configuration();
    QuietLogger logger;
    Pair pair;
    ASSERT_EQ(::fcntl(pair.reader, F_SETFL, ::fcntl(pair.reader, F_GETFL) | O_NONBLOCK), 0);
    ReadingHTTPConnection r(pair.Socket(c), c, logger, TimeMark(), ConstData());
    ASSERT_NO_THROW(r.Read(TimeMark()));
    EXPECT_FALSE(r.IsDone());
    EXPECT_EQ(Read(r, pair, {"GET /a HTTP/1.1\r\nHost: h\r\n\r\n"}), "GET /a\nHost=h\nkeep");
    // A peer that has gone is still a close.
    Pair gone;
    ReadingHTTPConnection closed(gone.Socket(c), c, logger, TimeMark(), ConstData());
    ::shutdown(gone.writer, SHUT_WR);
    EXPECT_THROW(closed.Read(TimeMark()), SocketClosedError);
    EXPECT_TRUE(closed.IsDone());
}

}  // namespace
