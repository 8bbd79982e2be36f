// A file answer to a sink that takes no file bytes directly (as a TLS session): the body goes out of a buffer
// that never holds more than a piece, one piece after another in the same call while the sink takes them
// whole, with every byte in order whatever the sink takes, and a refused offer made again as a TLS session
// needs it (the same bytes from the same storage, no fewer), as an answer in memory makes it too.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../ServerFixture.h"
#include "http/server/static/FileAnswer.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"

namespace {

std::string Content(std::size_t length)
{
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
    return bytes;
}

// What a sink takes of one offer: everything, at most a few bytes, or nothing (then the next offer must
// be the same bytes from the same address and no shorter, as libssl requires of a retried write).
class ScriptedWriter : public AsyncDataWriter {
public:
    enum Mode { All, Part, RefuseEveryThird };
    explicit ScriptedWriter(Mode mode) : m_mode(mode) {}

    void Write(ConstBuffer& b) override
    {
        ++offers;
        const unsigned char* start = b.Rest().Start();
        const uint32_t length = b.Left();
        if (m_refusedAt) {
            EXPECT_EQ(start, m_refusedAt) << "a refused offer moved";
            EXPECT_GE(length, m_refusedLength) << "a refused offer shrank";
            m_refusedAt = nullptr;
        } else if (m_mode == RefuseEveryThird && offers % 3 == 0) {
            m_refusedAt = start;
            m_refusedLength = length;
            return;
        }
        const uint32_t n = m_mode == Part ? std::min<uint32_t>(length, 1000) : length;
        text.append(reinterpret_cast<const char*>(start), n);
        b.Skip(n);
    }
    int64_t WriteFile(int, uint64_t, uint32_t) override
    {
        ++fileOffers;
        return -1;
    }

    std::string text;
    unsigned offers = 0;
    unsigned fileOffers = 0;

private:
    Mode m_mode;
    const unsigned char* m_refusedAt = nullptr;
    uint32_t m_refusedLength = 0;
};

TEST(FileReaderPiecesTest, BodyGoesOutOfAPieceWhateverTheSinkTakes)
{
    TempDir dir;
    const std::string content = Content(5 * 1024 * 1024 + 12345);
    const std::string path = dir.Write("f", content);
    const std::size_t piece = AsyncHTTPFileReader::cPieceSize;
    struct Case {
        const char* name;
        ScriptedWriter::Mode mode;
        std::vector<uint32_t> bursts;  // the bursts of the calls, in a cycle
        ByteRange range;
        std::size_t longHeader;  // a header of this length makes the head longer than a piece
    } cases[] = {
        {"takes all, unpaced", ScriptedWriter::All, {1u << 20}, {0, ~uint64_t(0)}, 0},
        {"takes all, paced", ScriptedWriter::All, {5000}, {0, ~uint64_t(0)}, 0},
        {"takes part", ScriptedWriter::Part, {1u << 20}, {0, ~uint64_t(0)}, 0},
        {"refuses, bursts shrinking and growing", ScriptedWriter::RefuseEveryThird, {200000, 3000, 70000, 1},
         {0, ~uint64_t(0)}, 0},
        {"refuses, a range", ScriptedWriter::RefuseEveryThird, {1u << 20}, {777, 4000000}, 0},
        {"takes all, a head longer than a piece", ScriptedWriter::All, {1u << 20}, {0, ~uint64_t(0)}, 100000},
        {"refuses, a head longer than a piece", ScriptedWriter::RefuseEveryThird, {30000}, {0, ~uint64_t(0)},
         100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPResponse headers;
        if (c.longHeader) headers.Header(U8("X-Long"), HTTPText::Ref(std::string(c.longHeader, 'h')));
        auto file = std::make_unique<FileReadingPath>(FileLocation(HTTPText::Ref(path)), false);
        AsyncHTTPFileReader reader(std::move(file), c.range, Instant::Now(), headers, ConstData(""));
        const std::size_t bound = std::max<std::size_t>(piece, reader.HeadLength());
        ScriptedWriter writer(c.mode);
        std::size_t calls = 0, peak = 0;
        while (!reader.Finished()) {
            const uint32_t burst = c.bursts[calls % c.bursts.size()];
            ++calls;
            ASSERT_LT(calls, 100000u) << "no progress";
            reader.Write(writer, burst);
            peak = std::max(peak, reader.BufferCapacity());
        }
        EXPECT_LE(peak, bound);
        EXPECT_TRUE(reader.Complete());
        const std::size_t first = c.range.first, last = std::min<std::size_t>(c.range.second, content.size() - 1);
        EXPECT_EQ(writer.text.size(), reader.HeadLength() + last - first + 1);
        EXPECT_TRUE(Body(writer.text) == content.substr(first, last - first + 1)) << "the body's bytes differ";
        if (c.longHeader) {
            EXPECT_EQ(HeaderValue(writer.text, "X-Long").size(), c.longHeader);
        }
        EXPECT_LE(writer.fileOffers, 1u) << "a sink that cannot take files is asked once";
    }
}

TEST(FileReaderPiecesTest, AnAnswerInMemoryOffersARefusedWriteAgainWhole)
{
    const std::string body = Content(300000);
    const HTTPResponse response = BinaryHTTPResponse(body);
    AsyncHTTPResponseReader reader(response, ConstData(""));
    ScriptedWriter writer(ScriptedWriter::RefuseEveryThird);
    // A refused offer of a large burst, then a small burst.
    const uint32_t bursts[] = {2000, 9000, 50000};
    for (unsigned calls = 0; !reader.Finished(); ++calls) {
        ASSERT_LT(calls, 100000u) << "no progress";
        reader.Write(writer, bursts[calls % 3]);
    }
    EXPECT_TRUE(Body(writer.text) == body);
}

TEST(FileReaderPiecesTest, OneCallHandsOutPieceAfterPieceUntilTheBurstIsSpent)
{
    TempDir dir;
    const std::string content = Content(3 * 1024 * 1024);
    const std::string path = dir.Write("f", content);
    const uint32_t burst = 1u << 20;
    auto file = std::make_unique<FileReadingPath>(FileLocation(HTTPText::Ref(path)), false);
    AsyncHTTPFileReader reader(std::move(file), {0, ~uint64_t(0)}, Instant::Now(), HTTPResponse(), ConstData(""));
    ScriptedWriter writer(ScriptedWriter::All);
    std::vector<uint32_t> handed;
    while (!reader.Finished()) handed.push_back(reader.Write(writer, burst));
    // Every call but the last hands out its whole burst (the first the head with the body's first pieces).
    const uint32_t head = static_cast<uint32_t>(reader.HeadLength());
    EXPECT_EQ(handed, (std::vector<uint32_t>{burst, burst, burst, head}));
    EXPECT_EQ(writer.offers, 1 + 3 * 1024 * 1024 / AsyncHTTPFileReader::cPieceSize + 1)
        << "the head, every piece, and the piece the head's length pushed past the last boundary";
    EXPECT_LE(reader.BufferCapacity(), AsyncHTTPFileReader::cPieceSize);
    EXPECT_TRUE(Body(writer.text) == content);
}

// Answers on one thread reuse the storage of finished ones: a small answer after large ones holds no more
// than twice what it needs, and every answer's bytes are its own whatever the storage held before.
TEST(FileReaderPiecesTest, StorageOfFinishedAnswersServesLaterOnesOfTheirOwnSize)
{
    TempDir dir;
    const std::string large = Content(1024 * 1024);
    const std::string largePath = dir.Write("large", large);
    std::string small = Content(700);
    std::reverse(small.begin(), small.end());
    const std::string smallPath = dir.Write("small", small);
    const std::string tiny = "t";
    const std::string tinyPath = dir.Write("tiny", tiny);
    struct Case {
        const std::string* content;
        const std::string* path;
        ByteRange range;
    } cases[] = {
        {&large, &largePath, {0, ~uint64_t(0)}},
        {&large, &largePath, {0, ~uint64_t(0)}},
        {&small, &smallPath, {0, ~uint64_t(0)}},
        {&tiny, &tinyPath, {0, ~uint64_t(0)}},
        {&small, &smallPath, {5, 9}},
        {&large, &largePath, {1000, 300000}},
        {&small, &smallPath, {0, ~uint64_t(0)}},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        auto file = std::make_unique<FileReadingPath>(FileLocation(HTTPText::Ref(*c.path)), false);
        AsyncHTTPFileReader reader(std::move(file), c.range, Instant::Now(), HTTPResponse(), ConstData(""));
        const uint64_t head = reader.HeadLength();
        const std::size_t first = c.range.first;
        const std::size_t last = std::min<std::size_t>(c.range.second, c.content->size() - 1);
        const std::size_t body = last - first + 1;
        // A body below the direct-send size is read with the head into one storage; more goes in pieces.
        const std::size_t piece = AsyncHTTPFileReader::cPieceSize;
        const std::size_t need = body < AsyncHTTPFileReader::cDirectSendThreshold
                                     ? std::max<std::size_t>(head, std::min<std::size_t>(piece, head + body))
                                     : std::max<std::size_t>(head, piece);
        ScriptedWriter writer(ScriptedWriter::All);
        while (!reader.Finished()) {
            reader.Write(writer, 1u << 20);
            EXPECT_LE(reader.BufferCapacity(), 2 * need);
            EXPECT_LE(reader.BufferCapacity(), std::max<std::size_t>(AsyncHTTPFileReader::cPieceSize, head));
        }
        EXPECT_EQ(writer.text.size(), head + body);
        EXPECT_TRUE(Body(writer.text) == c.content->substr(first, body)) << "the body's bytes differ";
    }
}

}  // namespace
