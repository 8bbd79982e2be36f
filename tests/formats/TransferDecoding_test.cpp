/*
 * Checks the decoders for message bodies and header text by comparing a recorder's log with an
 * expected string. Body lines go in as LineReceiver events, made by hand in DecodeLines or from
 * raw bytes by a LineMaker in DecodeBytewise; header text goes in as plain data. The recorders
 * join the pieces they get, so a case passes whatever pieces the decoder writes, as long as the
 * joined text is right. Many inputs are cut inside an escape or a run of blanks, which the decoder
 * then has to carry from one call to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StreamRecorders.h"
#include "core/LineMaker.h"
#include "formats/QDecodingDataMaker.h"
#include "formats/QuotedPrintableLineMaker.h"
#include "formats/TextHeaderDecoder.h"
#include "formats/TransferDecodingDataMaker.h"

namespace {

// Feeds lines given as {text pieces of one line...} with a line break after every line but the last.
std::string DecodeLines(const char* encoding, const std::vector<std::vector<std::string>>& lines)
{
    // The recorder is declared before the maker that writes to it, so it is destroyed after it.
    // position counts input characters across pieces, with one for a line break, and its final
    // value goes to ReceiveEnd.
    DataRecorder out;
    TransferDecodingDataMaker maker;
    LineReceiver& in = maker(ConstData(encoding, std::char_traits<char>::length(encoding)), out);
    uint64_t position = 0;
    in.Start(0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const std::string& piece : lines[i]) {
            in.Receive(Bytes(piece));
            position += piece.size();
        }
        if (i + 1 < lines.size()) {
            in.ReceiveLineBreak(Range<uint64_t>{position, position + 1});
            ++position;
        }
    }
    in.ReceiveEnd(position);
    return out.log;
}

// The same lines joined with LF and fed one byte per Receive through a LineMaker.
std::string DecodeBytewise(const char* encoding, const std::vector<std::vector<std::string>>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const std::string& piece : lines[i])
            text += piece;
        if (i + 1 < lines.size())
            text += "\n";
    }
    DataRecorder out;
    TransferDecodingDataMaker maker;
    LineMaker split(maker(ConstData(encoding, std::char_traits<char>::length(encoding)), out));
    FeedBytewise(split, text);
    return out.log;
}

TEST(TransferDecoding, QuotedPrintable)
{
    // Blanks at the end of a line are dropped, while blanks before more text stay. An escape may
    // be cut between pieces, as "=4" and "1b" give "Ab", but a blank or line end inside it leaves
    // it as written. In "==41=zz=a" the first "=" is literal, "=41" gives "A" and the rest stays.
    // Hex digits count in either case.
    const struct {
        std::vector<std::vector<std::string>> lines;
        const char* out;
    } cases[] = {
        {{{"a=3Db  "}}, "S<a=b>E"},
        {{{"a=3"}, {"b"}}, "S<a=3\r\nb>E"},
        {{{"x="}, {"y"}}, "S<x=\r\ny>E"},
        {{{"=4", "1b"}}, "S<Ab>E"},
        {{{"a ", "b"}}, "S<a b>E"},
        {{{"=", "4", "1"}}, "S<A>E"},
        {{{"=4", " ", "1"}}, "S<=4 1>E"},
        {{{"=4 1"}}, "S<=4 1>E"},
        {{{"==41=zz=a"}}, "S<=A=zz=a>E"},
        {{{"t \t"}, {"u"}}, "S<t\r\nu>E"},
        {{{"=0D=0a"}}, "S<\r\n>E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeLines("quoted-printable", c.lines), c.out) << c.out;
        EXPECT_EQ(DecodeBytewise("quoted-printable", c.lines), c.out) << c.out;
    }
}

TEST(TransferDecoding, QuotedPrintableWhiteSpaceRunsDoNotDependOnTheCuts)
{
    // The run of 200 blanks is kept between "a" and "b" but dropped after "c", where its line
    // ends. Which one applies is unknown until more text or the line end arrives, so the decoder
    // has to hold the run, here in one or several pieces.
    const std::string run = std::string(150, ' ') + std::string(50, '\t');
    const std::string expected = "S<a" + run + "b\r\nc>E";
    const std::vector<std::vector<std::vector<std::string>>> cuts = {
        {{"a" + run + "b"}, {"c" + run}},
        {{"a" + run, "b"}, {"c", run}},
        {{"a", run.substr(0, 90), run.substr(90), "b"}, {"c" + run.substr(0, 120), run.substr(120)}},
    };
    for (const auto& lines : cuts) {
        EXPECT_EQ(DecodeLines("quoted-printable", lines), expected);
        EXPECT_EQ(DecodeBytewise("quoted-printable", lines), expected);
    }

    // Past the bound, the same error whether the run arrives whole or in pieces.
    const std::string tooLong(QuotedPrintableLineMaker::kMaxWhiteSpaceRun + 1, ' ');
    const std::string longest(QuotedPrintableLineMaker::kMaxWhiteSpaceRun, '\t');
    EXPECT_THROW(DecodeLines("quoted-printable", {{"a" + tooLong + "b"}}), QuotedPrintableWhiteSpaceTooLong);
    // The first piece ends in a run of exactly the bound and the second adds one blank, so the
    // count must carry over. It throws even though no text follows the run.
    EXPECT_THROW(DecodeLines("quoted-printable", {{"a" + tooLong.substr(1), " "}}), QuotedPrintableWhiteSpaceTooLong);
    // Two runs of exactly the bound pass: the first is kept because "b" follows, the second ends
    // its line and is dropped.
    EXPECT_EQ(DecodeLines("quoted-printable", {{"a", longest, "b"}, {longest}}), "S<a" + longest + "b\r\n>E")
        << "the bound is per run and per line";
}

TEST(TransferDecoding, Base64AndUnchangedEncodings)
{
    // Base64 skips line breaks and blanks and accepts missing padding, so "aGVsbG8" in pieces
    // still gives "hello". The encoding name is compared by case: "Base64", like "7bit" and the
    // empty name, passes the text through, with CRLF for a line break.
    const struct {
        const char* encoding;
        std::vector<std::vector<std::string>> lines;
        const char* out;
    } cases[] = {
        {"base64", {{"aGVs"}, {"bG8="}}, "S<hello>E"},
        {"base64", {{"aG V", "s bG", "8"}}, "S<hello>E"},
        {"7bit", {{"a"}, {"b"}}, "S<a\r\nb>E"},
        {"Base64", {{"a"}, {"b"}}, "S<a\r\nb>E"},
        {"", {{"a=3D"}}, "S<a=3D>E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeLines(c.encoding, c.lines), c.out) << c.encoding << " " << c.out;
        EXPECT_EQ(DecodeBytewise(c.encoding, c.lines), c.out) << c.encoding << " " << c.out;
    }
}

std::string QDecode(const std::vector<std::string>& pieces)
{
    DataRecorder out;
    QDecodingDataMaker maker;
    DataReceiver& in = maker(out);
    in.Start();
    for (const std::string& piece : pieces)
        in.Receive(Bytes(piece));
    in.ReceiveEnd();
    return out.log;
}

std::string QDecodeBytewise(const std::vector<std::string>& pieces)
{
    std::string text;
    for (const std::string& piece : pieces)
        text += piece;
    DataRecorder out;
    QDecodingDataMaker maker;
    FeedBytewise(maker(out), text);
    return out.log;
}

TEST(TransferDecoding, QEncoding)
{
    // An underscore stands for a space in this encoding. A final "=4" may still become an escape,
    // so it can be written out only once ReceiveEnd shows that no digit follows.
    const struct {
        std::vector<std::string> pieces;
        const char* out;
    } cases[] = {
        {{"a_b=3Dc"}, "S<a b=c>E"},
        {{"=3", "D"}, "S<=>E"},
        {{"a=3", "D"}, "S<a=>E"},
        {{"a=", "zz"}, "S<a=zz>E"},
        {{"tail=4"}, "S<tail=4>E"},
        {{"=", "4", "1"}, "S<A>E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QDecode(c.pieces), c.out) << c.out;
        EXPECT_EQ(QDecodeBytewise(c.pieces), c.out) << c.out;
    }
}

// Logs runs as "{charset:text}", "{:text}" for the default character set.
class RunRecorder : public MulticharsetTextReceiver {
public:
    void Start() override { log += "S"; }
    DataReceiver& UseDefaultCharacterSet() override { return Run(""); }
    DataReceiver& UseCharacterSet(ConstData name) override { return Run(Str(name)); }
    void ReceiveEnd() override { log += "E"; }
    std::string log;

private:
    class Text : public DataReceiver {
    public:
        using DataReceiver::Receive;
        void Start() override {}
        void Receive(ConstData d) override { *log += Str(d); }
        void ReceiveEnd() override { *log += "}"; }
        std::string* log = nullptr;
    };
    DataReceiver& Run(const std::string& name)
    {
        log += "{" + name + ":";
        m_text.log = &log;
        return m_text;
    }
    Text m_text;
};

std::string DecodeHeader(const std::string& value, bool bytewise)
{
    RunRecorder runs;
    TextHeaderDecoder decoder;
    DataReceiver& in = decoder(runs);
    if (bytewise)
        FeedBytewise(in, value);
    else
        FeedWhole(in, value);
    return runs.log;
}

TEST(TextHeaderDecoder, EncodedWords)
{
    const struct {
        const char* value;
        const char* runs;
    } cases[] = {
        {"Hello =?utf-8?Q?W=C3=B6rld?= =?utf-8?B?IQ==?=", "S{:Hello }{utf-8:W\xc3\xb6rld}{utf-8:!}E"},
        {"=?utf-8?abc", "S{:=?utf-8?abc}E"},
        {"a == b", "S{:a == b}E"},
        {"=?iso-8859-1?q?a_b?= tail", "S{iso-8859-1:a b}{: tail}E"},
        {"=?x?Q?a?= =x", "S{x:a}{: =x}E"},
        {"=?x?Q?a?=  \t=?y?Q?b?=", "S{x:a}{y:b}E"},
        {"=?x?Q?a??b?= c", "S{x:a??b}{: c}E"},
        {"=?x?Q?never closed", "S{x:never closed}E"},
        {"plain", "S{:plain}E"},
        {"", "SE"},
        {"==?x?Q?a?=", "S{:=}{x:a}E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeHeader(c.value, false), c.runs) << c.value;
        EXPECT_EQ(DecodeHeader(c.value, true), c.runs) << c.value;
    }
    // A character set name of 90 characters is not accepted, and the word comes out as ordinary
    // text with nothing lost.
    const std::string longCharset = "=?" + std::string(90, 'c') + "?Q?x?=";
    EXPECT_EQ(DecodeHeader(longCharset, false), "S{:" + longCharset + "}E");
    EXPECT_EQ(DecodeHeader(longCharset, true), "S{:" + longCharset + "}E");
}

TEST(TextHeaderDecoder, UnknownEncodingIsRefused)
{
    EXPECT_THROW(DecodeHeader("=?x?Z?abc?=", false), TextHeaderDecoder::UnknownTransferEncodingTag);
    EXPECT_THROW(DecodeHeader("=?x?QQ?abc?=", true), TextHeaderDecoder::UnknownTransferEncodingTag);
}

}  // namespace
