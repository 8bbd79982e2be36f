/*
 * Checks a binary difference stream in two stages: DifferenceMaker turns bytes into add, skip and
 * copy calls, and DifferenceExpander turns those calls into a rebuilt file. Recorder ends the
 * first stage and writes down the calls; PieceSink ends the second and keeps the output with its
 * piece sizes. A maker is driven by Start, then Receive, then ReceiveEnd, and a stream cut off
 * inside a command can be recognized only at that last call.
 */
#include "site/Difference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SiteTestSupport.h"
#include "core/NoMoreData.h"
#include "core/StringReceiver.h"
#include "platform/FileWriting.h"

using namespace sitetest;

namespace {

struct Recorder : DifferenceReceiver {
    std::vector<std::string> events;
    void AddNewData(ConstData d) override { events.push_back("add " + std::string(d.Chars(), d.Length())); }
    void SkipReferenceData(uint32_t n) override { events.push_back("skip " + std::to_string(n)); }
    void CopyReferenceData(uint32_t n) override { events.push_back("copy " + std::to_string(n)); }
    void ReceiveEnd() override { events.push_back("end"); }
};

// A piece of 0 sends the whole stream in one Receive. An empty stream makes no Receive call, so
// only Start and ReceiveEnd run.
std::vector<std::string> Parse(const std::string& stream, size_t piece = 0)
{
    Recorder recorder;
    DifferenceMaker maker(recorder);
    maker.Start();
    if (piece == 0)
        piece = stream.size() ? stream.size() : 1;
    for (size_t i = 0; i < stream.size(); i += piece)
        maker.Receive(ConstData(stream.data() + i, std::min(piece, stream.size() - i)));
    maker.ReceiveEnd();
    return recorder.events;
}

struct PieceSink : DataReceiver {
    std::string all;
    std::vector<size_t> pieces;
    bool ended = false;
    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData d) override
    {
        all.append(d.Chars(), d.Length());
        pieces.push_back(d.Length());
    }
    void ReceiveEnd() override { ended = true; }
};

std::string Reference(size_t n)
{
    // Seven is odd, so the bytes within a block of 256 all differ, and i / 256 shifts the next
    // block by one: byte 0 is 0, byte 256 is 1. A copy from a slightly wrong offset therefore
    // gives other bytes.
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>(i * 7 + i / 256));
    return s;
}

}  // namespace

TEST(Difference, ParsesTheCommandsOfTheFormat)
{
    // The high half of a command byte is the operation (1 add, 2 skip, 4 copy), the low half the
    // number of count bytes, lowest byte first: 22 00 01 is skip 256. The length 11 is given
    // because the literal holds a zero byte.
    const std::string example("\x41\x05\x11\x02\x41\x42\x22\x00\x01\x41\x03", 11);
    EXPECT_EQ(Parse(example), (std::vector<std::string>{"copy 5", "add AB", "skip 256", "copy 3", "end"}));
    // Split at every byte: the same commands, new data in as many pieces as it arrived in.
    EXPECT_EQ(Parse(example, 1), (std::vector<std::string>{"copy 5", "add A", "add B", "skip 256", "copy 3", "end"}));
    // An add of zero bytes does nothing; four count bytes.
    EXPECT_EQ(Parse(std::string("\x14\x00\x00\x00\x00\x43\xff\xff\xff", 9)),
              (std::vector<std::string>{"copy 16777215", "end"}));
    EXPECT_EQ(Parse(""), (std::vector<std::string>{"end"}));
}

TEST(Difference, IllFormedStreams)
{
    struct Case {
        std::string stream;
        const char* why;
    } cases[] = {
        {std::string("\x15", 1), "five count bytes"},
        {std::string("\x10", 1), "no count bytes"},
        {std::string("\x81\x01", 2), "unknown operation"},
        {std::string("\x12\x01", 2), "ends inside the count"},
        {std::string("\x11\x03" "ab", 4), "ends inside new data"},
    };
    for (const Case& c : cases)
        EXPECT_THROW(Parse(c.stream), IllFormedDifferenceData) << c.why;
}

TEST(Difference, ExpanderRebuildsTheFileFromItsReference)
{
    TempDir dir;
    const std::string reference = Reference(120000);
    WriteBytes(dir / "ref", reference);
    FileReadingPath refPath(dir.Location("ref"), false);

    // copy 100,000 (read in 32 KiB pieces), add "xyz", skip 10,000, copy 5.
    const std::string stream("\x43\xA0\x86\x01\x11\x03xyz\x22\x10\x27\x41\x05", 14);
    FileReader refReader(refPath, 0);
    PieceSink out;
    DifferenceExpander expander(refReader, out);
    DifferenceMaker maker(expander);
    maker.Start();
    maker.Receive(ConstData(stream.data(), stream.size()));
    maker.ReceiveEnd();
    EXPECT_TRUE(out.ended);
    // New data does not move the position in the reference, so the last copy starts at 100,000 +
    // 10,000 = 110,000.
    EXPECT_EQ(out.all, reference.substr(0, 100000) + "xyz" + reference.substr(110000, 5));
    // 100,000 = 3 * 32,768 + 1,696; pieces are not joined across commands.
    EXPECT_EQ(out.pieces, (std::vector<size_t>{32768, 32768, 32768, 1696, 3, 5}));

    // A skip past the end followed by a copy fails; only skips give nothing.
    FileReader again(refPath, 0);
    PieceSink none;
    DifferenceExpander skipper(again, none);
    DifferenceMaker skipMaker(skipper);
    skipMaker.Start();
    skipMaker.Receive(ConstData("\x22\x10\x27", 3));
    skipMaker.ReceiveEnd();
    EXPECT_TRUE(none.all.empty());
    FileReader past(refPath, 0);
    DifferenceExpander overrun(past, none);
    DifferenceMaker overrunMaker(overrun);
    overrunMaker.Start();
    // C0 D4 01 is 120,000, the whole reference, so the copy of 2 finds no byte left.
    EXPECT_THROW(overrunMaker.Receive(ConstData("\x23\xC0\xD4\x01\x41\x02", 6)), NoMoreData);
}
