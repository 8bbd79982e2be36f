/*
 * Splits multipart bodies at their boundary lines, writes such bodies and checks how boundaries
 * are chosen. Splitting feeds text through LineMaker into a splitter, which hands the lines of
 * each part to a collector; the boundary maker, which reports delimiters with their positions, is
 * tested by itself. Writing sends parts through the writer and a CRLF flattener, and the result is
 * split again to see that the parts survive. The writer keeps its boundary between bodies and
 * replaces it when a part contains it, so a refused body can be written again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "StreamRecorders.h"
#include "core/DataOverflow.h"
#include "core/LineFlattener.h"
#include "core/LineMaker.h"
#include "core/StringReceiver.h"
#include "formats/MultipartBoundary.h"
#include "formats/MultipartBoundaryMaker.h"
#include "formats/MultipartSplitter.h"
#include "formats/MultipartWriter.h"

namespace {

// Collects each part's lines as one string; line breaks become "\n".
class PartCollector : public LineReceiver {
public:
    // Opens a new string that the other calls append to, so Start has to come first for each part.
    void Start(uint64_t) override { parts.emplace_back(); }
    void Receive(ConstData text) override { parts.back() += Str(text); }
    void ReceiveLineBreak(Range<uint64_t>) override { parts.back() += "\n"; }
    // The $ marks that the part was ended; without it an unfinished part would look like a
    // finished one.
    void ReceiveEnd(uint64_t) override { parts.back() += "$"; }
    std::vector<std::string> parts;
};

std::vector<std::string> Split(const std::string& body, const char* boundary, bool bytewise)
{
    PartCollector parts;
    MultipartSplitter splitter;
    // Both pointers below have to come from one string, and it has to live until the feeding is
    // done.
    const std::string b = boundary;
    LineMaker lines(splitter(parts, UStringRef<UTF8>(reinterpret_cast<const unsigned char*>(b.data()),
                                                     reinterpret_cast<const unsigned char*>(b.data()) + b.size())));
    if (bytewise)
        FeedBytewise(lines, body);
    else
        FeedWhole(lines, body);
    return parts.parts;
}

TEST(MultipartSplitter, PartsTable)
{
    using V = std::vector<std::string>;
    // The line break before a delimiter belongs to it, so "x\n--b" gives x without a break, while
    // "two\n" at the end of input keeps its own. Text before the first delimiter and after the
    // final one is dropped. More text may follow the boundary on its line: --bx counts as a
    // delimiter for b. Two delimiters in a row give an empty part, and input without a final
    // delimiter still ends the open part.
    const struct {
        const char* body;
        V parts;
    } cases[] = {
        {"pre\n--b\nx\n--b\ny\n--b--\npost", V{"x$", "y$"}},
        {"--bx\none\n--b junk\ntwo\n", V{"one$", "two\n$"}},
        {"--b\n--\n-b\n--b--", V{"--\n-b$"}},
        {"--b\r\nx\r\n\r\n--b--\r\n", V{"x\n$"}},
        {"--b\nlast\nline", V{"last\nline$"}},
        {"no delimiters\nat all\n", V{}},
        {"--b\n--b--\n--b\nafter", V{"$"}},
        {"--b\n--b", V{"$", "$"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Split(c.body, "b", false), c.parts) << c.body;
        EXPECT_EQ(Split(c.body, "b", true), c.parts) << c.body;
    }
}

// Records boundary-maker events.
class BoundaryRecorder : public MultipartBoundaryReceiver {
public:
    void Start(uint64_t p) override { log += "S@" + std::to_string(p) + " "; }
    void Receive(ConstData text) override { log += Str(text); }
    void ReceiveLineBreak(Range<uint64_t> r) override { log += "|" + std::to_string(r.begin) + "-" + std::to_string(r.end); }
    void ReceiveBoundary(Range<uint64_t> r) override
    {
        log += " B" + std::to_string(r.begin) + "-" + std::to_string(r.end) + " ";
    }
    void ReceiveFinalBoundary(Range<uint64_t> r) override
    {
        log += " F" + std::to_string(r.begin) + "-" + std::to_string(r.end) + " ";
    }
    void ReceiveEnd(uint64_t p) override { log += " E@" + std::to_string(p); }
    std::string log;
};

TEST(MultipartBoundaryMaker, ReportsLinesAndDelimiters)
{
    const std::string body = "pre\n--b\nx\n--b\ny\n--b--\npost";
    for (bool bytewise : {false, true}) {
        BoundaryRecorder recorder;
        MultipartBoundaryMaker maker;
        LineMaker lines(maker(ConstData("b"), recorder));
        if (bytewise)
            FeedBytewise(lines, body);
        else
            FeedWhole(lines, body);
        // A delimiter's range takes in the breaks on both sides: the --b at 4 to 7 is reported as
        // 3-8, and no separate line break is sent for them. Unlike the splitter, the maker passes
        // on pre and post too.
        EXPECT_EQ(recorder.log, "S@0 pre B3-8 x B9-14 y F15-22 post E@26");
    }
}

std::string WriteBody(MultipartWriter& writer, const std::vector<std::string>& parts)
{
    std::string out;
    StringReceiver target(out);
    LineFlattener flattener(LineFlattener::crlf, target);
    MultipartReceiver& body = writer(flattener);
    body.Start(0);
    for (const std::string& part : parts) {
        LineReceiver& lines = body.StartPart(0);
        // Cuts the part into lines, so \n and \r\n in a part both come out as CRLF.
        LineMaker maker(lines);
        FeedWhole(maker, part);
        body.EndPart(0);
    }
    body.ReceiveEnd(0);
    return out;
}

TEST(MultipartWriter, WritesAndSplitsBack)
{
    MultipartWriter writer;
    writer.SetBoundary(ConstData("xyz"));
    // The writer puts a CRLF before each delimiter as part of it, even before the first. The first
    // part ends with a break of its own, so two stand before the second delimiter.
    EXPECT_EQ(WriteBody(writer, {"a\r\nb\r\n", "c"}), "\r\n--xyz\r\na\r\nb\r\n\r\n--xyz\r\nc\r\n--xyz--\r\n");
    // The empty part must not vanish, and the line starting with --xy lacks the z, so it has to
    // pass as plain text.
    const std::vector<std::string> parts = {"first line\nsecond\n", "", "--xy not a delimiter\n", "last"};
    const std::string written = WriteBody(writer, parts);
    EXPECT_EQ(Split(written, "xyz", false), (std::vector<std::string>{"first line\nsecond\n$", "$",
                                                                      "--xy not a delimiter\n$", "last$"}));
}

TEST(MultipartWriter, PartHoldingTheBoundaryMakesANewOne)
{
    MultipartWriter writer;
    writer.SetBoundary(ConstData("xyz"));
    const std::vector<std::string> parts = {"ok\n", "before\n--xyz\nafter\n"};
    // The text of the failed attempt goes away with the local string in WriteBody, but by then the
    // writer has taken a new boundary. A caller can catch the exception and send the same parts
    // again.
    EXPECT_THROW(WriteBody(writer, parts), PartContainsPartBoundary);
    const std::string chosen = Str(writer.Boundary());
    EXPECT_EQ(chosen.size(), 32u);
    EXPECT_NE(chosen, "xyz");
    const std::string written = WriteBody(writer, parts);
    EXPECT_EQ(Split(written, chosen.c_str(), true), (std::vector<std::string>{"ok\n$", "before\n--xyz\nafter\n$"}));

    writer.SetBoundary(ConstData("xyz"));
    // The final form of the delimiter is refused inside a part as well, even with no line break
    // after it.
    EXPECT_THROW(WriteBody(writer, {"--xyz--"}), PartContainsPartBoundary);
    writer.SetBoundary(ConstData("xyz"));
    MultipartBoundaryWriter boundaryWriter;
    MultipartPartValidator validator;
    validator(boundaryWriter, nullptr);
    // Breaks have a call of their own, ReceiveLineBreak, so a piece of text holding one is
    // refused.
    EXPECT_THROW(validator.Receive(ConstData("a\nb")), LineContainsLineBreak);
}

TEST(MultipartBoundary, ChoosingAndValidating)
{
    // 10 digits, 52 letters and 11 signs make 73 characters, numbered 0 to 72, so
    // BoundaryCharacter(73) wraps round to the first. The hyphen and the space are not among them,
    // though SetBoundary accepts both.
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,./:=?";
    MultipartBoundary boundary;
    boundary.ChooseNewBoundary(ConstData(), true);
    const std::string chosen = Str(boundary.Boundary());
    EXPECT_EQ(chosen.size(), 32u);
    EXPECT_EQ(chosen.find_first_not_of(alphabet), std::string::npos);
    boundary.ChooseNewBoundary(ConstData("p"), true);
    EXPECT_EQ(Str(boundary.Boundary()).substr(0, 2), "p ");
    // The prefix, a space and 32 chosen characters: 1 + 1 + 32 = 34.
    EXPECT_EQ(boundary.Boundary().Length(), 34u);
    // With false the prefix is taken as it stands, with nothing added.
    boundary.ChooseNewBoundary(ConstData("fixed"), false);
    EXPECT_EQ(Str(boundary.Boundary()), "fixed");
    // 38 + 1 + 32 = 71, one more than the 70 allowed, so a prefix can have at most 37 characters
    // here. A prefix of 80 would need 113 and fails with a different exception, which callers have
    // to expect too.
    const std::string prefix38(38, 'p');
    EXPECT_THROW(boundary.ChooseNewBoundary(Bytes(prefix38), true), BadMultipartBoundary);
    const std::string prefix80(80, 'p');
    EXPECT_THROW(boundary.ChooseNewBoundary(Bytes(prefix80), true), DataOverflow);
    EXPECT_EQ(BoundaryCharacter(0), '0');
    EXPECT_EQ(BoundaryCharacter(72), '?');
    EXPECT_EQ(BoundaryCharacter(73), '0');

    MultipartWriter writer;
    const std::string b70(70, 'a');
    const std::string b71(71, 'a');
    EXPECT_NO_THROW(writer.SetBoundary(Bytes(b70)));
    // Refused are an empty boundary, one of 71 characters, one that ends in a space and one with a
    // character outside the allowed set.
    for (const std::string& bad : {std::string(), b71, std::string("abc "), std::string("a@b")})
        EXPECT_THROW(writer.SetBoundary(Bytes(bad)), BadMultipartBoundary) << bad;
    // The space is accepted here because it is not at the end.
    EXPECT_NO_THROW(writer.SetBoundary(ConstData("'()+_,-./:=? 09azAZ")));
}

}  // namespace
