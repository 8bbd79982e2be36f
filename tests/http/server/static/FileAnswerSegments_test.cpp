// A large file answer sent from the file holds the sink's partial segments from before its head until its
// last body byte, then lets them go: the head joins the first file bytes and no call's tail leaves as a
// packet of its own, while the next answer on a kept connection finds nothing held. Small answers and sinks
// that cannot take files are never held.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../ServerFixture.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPText.h"
#include "http/server/static/FileAnswer.h"

namespace {

std::string Content(std::size_t length)
{
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 29 + i / 5003);
    return bytes;
}

// A sink that takes file bytes (read back from the file) at most `fileStep` a call, or none, and records
// whether segments were held at each offer.
class HoldingSink : public AsyncDataWriter {
public:
    HoldingSink(bool takesFiles, uint32_t fileStep) : m_takesFiles(takesFiles), m_fileStep(fileStep) {}

    void Write(ConstBuffer& b) override
    {
        offersHeld.push_back(held);
        text.append(reinterpret_cast<const char*>(b.Rest().Start()), b.Left());
        b.Skip(b.Left());
    }
    int64_t WriteFile(int descriptor, uint64_t offset, uint32_t count) override
    {
        if (!m_takesFiles) return -1;
        offersHeld.push_back(held);
        std::string bytes(std::min(count, m_fileStep), '\0');
        const ssize_t n = ::pread(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n <= 0) return n == 0 ? -2 : -1;
        text.append(bytes.data(), static_cast<std::size_t>(n));
        return n;
    }
    bool HoldSegments(bool hold) override
    {
        if (!m_takesFiles) return false;
        EXPECT_NE(hold, held) << "a hold taken twice or released when none was taken";
        held = hold;
        ++changes;
        return true;
    }

    std::string text;
    std::vector<bool> offersHeld;
    bool held = false;
    unsigned changes = 0;

private:
    bool m_takesFiles;
    uint32_t m_fileStep;
};

TEST(FileAnswerSegmentsTest, ALargeBodySentFromTheFileIsHeldFromItsHeadToItsLastByte)
{
    TempDir dir;
    const std::string large = Content(3 * 1024 * 1024 + 777);
    const std::string small = Content(AsyncHTTPFileReader::cDirectSendThreshold - 1);
    const std::string largePath = dir.Write("large", large);
    const std::string smallPath = dir.Write("small", small);
    struct Case {
        const char* name;
        const std::string* content;
        const std::string* path;
        bool takesFiles;
        uint32_t fileStep;  // what the sink takes of a file offer at most
        ByteRange range;
        uint32_t burst;  // what the writing connection offers a call: less than the largest burst when paced
        bool held;
    } cases[] = {
        {"large, whole bursts", &large, &largePath, true, 1u << 30, {0, ~uint64_t(0)}, 1u << 20, true},
        {"large, the sink taking little", &large, &largePath, true, 100000, {0, ~uint64_t(0)}, 1u << 20, true},
        {"large range", &large, &largePath, true, 1u << 30, {1000, 2000000}, 1u << 20, true},
        {"large, paced", &large, &largePath, true, 1u << 30, {0, ~uint64_t(0)}, 65536, false},
        {"small", &small, &smallPath, true, 1u << 30, {0, ~uint64_t(0)}, 1u << 20, false},
        {"large, the sink takes no files", &large, &largePath, false, 0, {0, ~uint64_t(0)}, 1u << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = std::make_unique<FileReadingPath>(FileLocation(HTTPText::Ref(*c.path)), false);
        AsyncHTTPFileReader reader(std::move(file), c.range, Instant::Now(), HTTPResponse(), ConstData(""));
        HoldingSink sink(c.takesFiles, c.fileStep);
        for (unsigned calls = 0; !reader.Finished(); ++calls) {
            ASSERT_LT(calls, 100000u) << "no progress";
            reader.Write(sink, c.burst);
        }
        const std::size_t first = c.range.first, last = std::min<std::size_t>(c.range.second, c.content->size() - 1);
        EXPECT_TRUE(Body(sink.text) == c.content->substr(first, last - first + 1)) << "the body's bytes differ";
        EXPECT_FALSE(sink.held) << "held after the answer";
        EXPECT_EQ(sink.changes, c.held ? 2u : 0u);
        ASSERT_FALSE(sink.offersHeld.empty());
        for (std::size_t i = 0; i < sink.offersHeld.size(); ++i)
            EXPECT_EQ(sink.offersHeld[i], c.held) << "offer " << i;
    }
}

// A file that shrank under its answer ends it early: what was held goes out then too.
TEST(FileAnswerSegmentsTest, AFileEndingBeforeItsLengthLetsTheHoldGo)
{
    TempDir dir;
    const std::string path = dir.Write("f", Content(2 * 1024 * 1024));
    auto file = std::make_unique<FileReadingPath>(FileLocation(HTTPText::Ref(path)), false);
    AsyncHTTPFileReader reader(std::move(file), {0, ~uint64_t(0)}, Instant::Now(), HTTPResponse(), ConstData(""));
    HoldingSink sink(true, 1u << 30);
    reader.Write(sink, 1u << 20);
    EXPECT_TRUE(sink.held);
    ASSERT_EQ(::truncate(path.c_str(), 1024 * 1024 + 10), 0);
    for (unsigned calls = 0; !reader.Finished(); ++calls) {
        ASSERT_LT(calls, 100u) << "no progress";
        reader.Write(sink, 1u << 20);
    }
    EXPECT_FALSE(reader.Complete());
    EXPECT_FALSE(sink.held);
}

int CorkOf(int descriptor)
{
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(descriptor, IPPROTO_TCP, TCP_CORK, &value, &length), 0);
    return value;
}

// On a real loopback connection: the socket is corked while the body is under way and not after, so a
// kept connection's next answer leaves at once; a small answer never corks it.
TEST(FileAnswerSegmentsTest, APlainSocketIsCorkedOnlyWhileALargeBodyIsUnderWay)
{
    TempDir dir;
    const std::string large = Content(4 * 1024 * 1024 + 5);
    const std::string small = Content(1000);
    const std::string largePath = dir.Write("large", large);
    const std::string smallPath = dir.Write("small", small);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(accepted, 0);
    ASSERT_EQ(::fcntl(accepted, F_SETFL, ::fcntl(accepted, F_GETFL) | O_NONBLOCK), 0);
    const int nodelay = 1;
    ASSERT_EQ(::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay), 0);

    HTTPServerConfiguration configuration;
    configuration.SetDefaults();
    ConnectedSocket socket(AutoSOCKET(accepted), nullptr, IPAddressUnified(), configuration);
    AsyncSocketWriter writer(socket);

    // The client reads everything the two answers hold, then the connection's end.
    std::string received;
    std::thread reader([&] {
        char bytes[65536];
        for (;;) {
            const ssize_t n = ::recv(client, bytes, sizeof bytes, 0);
            if (n <= 0) break;
            received.append(bytes, static_cast<std::size_t>(n));
        }
    });

    bool corkedDuringBody = false;
    for (const std::string* path : {&largePath, &smallPath}) {
        auto file = std::make_unique<FileReadingPath>(FileLocation(HTTPText::Ref(*path)), false);
        AsyncHTTPFileReader answer(std::move(file), {0, ~uint64_t(0)}, Instant::Now(), HTTPResponse(),
                                   ConstData(""));
        unsigned calls = 0;
        while (!answer.Finished()) {
            ASSERT_LT(++calls, 1000000u) << "no progress";
            if (answer.Write(writer, 1u << 20) == 0) std::this_thread::yield();
            if (!answer.Finished() && path == &largePath && CorkOf(accepted) == 1) corkedDuringBody = true;
            if (path == &smallPath) {
                EXPECT_EQ(CorkOf(accepted), 0) << "a small answer corked the socket";
            }
        }
        EXPECT_EQ(CorkOf(accepted), 0) << "corked after the answer";
    }
    EXPECT_TRUE(corkedDuringBody);
    socket.Reset();
    reader.join();
    ::close(client);
    // Both answers whole and in order: the large one's body, then the small one's head and body.
    const std::size_t second = received.find("HTTP/1.1 200 OK\r\n", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_TRUE(Body(received.substr(0, second)) == large) << "the large body's bytes differ";
    EXPECT_TRUE(Body(received.substr(second)) == small) << "the small body's bytes differ";
}

}  // namespace
