/*
 * Checks both directions for messages made of header fields and a body. Reading runs text through
 * LineMaker into MessageMaker, which reports fields and body lines to a recorder; writing sends
 * fields and lines into MessageWriter, whose output LineFlattener turns into a string with CRLF
 * breaks. In the recorder's log, S@ and E@ give start and end, F@ and EF@ the bounds of a field,
 * and B@ the start of the body, whose lines stand in braces with breaks as |begin-end. For parsed
 * text the positions are byte offsets.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "StreamRecorders.h"
#include "core/LineFlattener.h"
#include "core/LineMaker.h"
#include "core/StringReceiver.h"
#include "core/DataReader.h"
#include "formats/MessageMaker.h"
#include "formats/MessageReading.h"
#include "formats/MessageWriter.h"
#include "formats/PutEntireField.h"
#include "core/Ascii.h"
#include "core/AsciiNumerals.h"

namespace {

// Feeding one byte at a time puts a call boundary at each possible place, which tests the state
// kept between calls.
std::string Parse(const std::string& text, bool bytewise)
{
    MessageRecorder recorder;
    MessageMaker message(recorder);
    LineMaker lines(message);
    if (bytewise)
        FeedBytewise(lines, text);
    else
        FeedWhole(lines, text);
    return recorder.Log();
}

TEST(MessageMaker, EventsTable)
{
    // A name of 47 characters is reported, while a field whose name has 48 is dropped without an
    // event and parsing goes on.
    const std::string name47(47, 'n');
    const std::string name48(48, 'n');
    // Names come out in lower case; blanks before a value are dropped, those after it stay. A
    // folded line joins with one space: "Subject: a", CRLF and "  b" give "a b", ending at 10 + 2
    // + 3 = 15. A line without a colon is dropped with its continuation, and so is a first line
    // that starts with a blank. A line holding just a space is a continuation, not the end of the
    // header: it turns "1" into "1 ". Input that stops inside the header still gets an empty body.
    const struct {
        std::string text;
        std::string events;
    } cases[] = {
        {"Content-Type: text/plain\r\n\r\nbody",
         "S@0 F@0 content-type=[text/plain] EF@24 B@28{S@28bodyE@32} E@32"},
        {"Subject: a\r\n  b\r\n\r\n", "S@0 F@0 subject=[a b] EF@15 B@19{S@19E@19} E@19"},
        {"X:  v  \n\n", "S@0 F@0 x=[v  ] EF@7 B@9{S@9E@9} E@9"},
        {name47 + ": v\n\n", "S@0 F@0 " + name47 + "=[v] EF@50 B@52{S@52E@52} E@52"},
        {name48 + ": v\n\n", "S@0 B@53{S@53E@53} E@53"},
        {"garbage\n\tmore\nA: 1\n\n", "S@0 F@14 a=[1] EF@18 B@20{S@20E@20} E@20"},
        {" lead: x\nA: 1\n\n", "S@0 F@9 a=[1] EF@13 B@15{S@15E@15} E@15"},
        {"A: 1\nB: 2", "S@0 F@0 a=[1] EF@4 F@5 b=[2] EF@9 B@9{S@9E@9} E@9"},
        {"A: 1\n", "S@0 F@0 a=[1] EF@4 B@5{S@5E@5} E@5"},
        {"", "S@0 B@0{S@0E@0} E@0"},
        {"A: 1\n \nB: 2\n\nx\ny\n", "S@0 F@0 a=[1 ] EF@6 F@7 b=[2] EF@11 B@13{S@13x|14-15y|16-17E@17} E@17"},
        {"A: 1\r\rb", "S@0 F@0 a=[1] EF@4 B@6{S@6bE@7} E@7"},
        {"Mixed-CASE:x\n\n", "S@0 F@0 mixed-case=[x] EF@12 B@14{S@14E@14} E@14"},
        {"A:\n\n", "S@0 F@0 a=[] EF@2 B@4{S@4E@4} E@4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(c.text, false), c.events) << c.text;
        EXPECT_EQ(Parse(c.text, true), c.events) << c.text;
    }
}

TEST(MessageMaker, NameSplitOverReceiveCalls)
{
    MessageRecorder recorder;
    MessageMaker message(recorder);
    // Lines go straight to the maker here, without LineMaker, so the name is split at a chosen
    // place. The second break follows the first directly, which makes the empty line that ends the
    // header.
    LineReceiver& lines = message;
    lines.Start(0);
    lines.Receive(ConstData("Con"));
    lines.Receive(ConstData("tent-Type: x"));
    lines.ReceiveLineBreak(Range<uint64_t>{15, 16});
    lines.ReceiveLineBreak(Range<uint64_t>{16, 17});
    lines.ReceiveEnd(17);
    EXPECT_EQ(recorder.Log(), "S@0 F@0 content-type=[x] EF@15 B@17{S@17E@17} E@17");
}

TEST(PutEntireField, SendsWholeFields)
{
    MessageRecorder recorder;
    recorder.Start(0);
    // With a range the field carries those positions; without one both are 0, as for U and N.
    // Names pass as given: the lower case in parsed messages comes from MessageMaker.
    PutEntireField(recorder, Range<uint64_t>{3, 9}, "Name", ConstData("value"));
    PutEntireField(recorder, U8("U"), U8("\xc3\xa9"));
    PutEntireField(recorder, "Latin", UStringRef<IANANamedTextEncoding>(reinterpret_cast<const unsigned char*>("\xe9"),
                                                                       reinterpret_cast<const unsigned char*>("\xe9") + 1,
                                                                       IANANamedTextEncoding(ConstData("ISO-8859-1"))));
    PutEntireField(recorder, "N", MakeAsciiDecimalNumeral(42));
    // The last argument maps the value, MiXeD to mixed, and leaves the name F alone.
    PutEntireField(recorder, Range<uint64_t>{1, 2}, ConstData("F"), ConstData("MiXeD"), Ascii::LowerCase());
    // Sends the start and end of the body but not the end of the message, so ReceiveEnd still has
    // to follow.
    PutEmptyBody(recorder, 20);
    recorder.ReceiveEnd(20);
    EXPECT_EQ(recorder.Log(),
              "S@0 F@3 Name=[value] EF@9 F@0 U=[\xc3\xa9] EF@0 F@0 Latin=[\xe9] EF@0 F@0 N=[42] EF@0 F@1 F=[mixed] EF@2 B@20{S@20E@20} E@20");
}

// A plain function pointer, so the lambdas passed in can capture nothing. The callee has to make
// the whole sequence itself, from Start to ReceiveEnd.
std::string Write(void (*fill)(MessageReceiver&))
{
    std::string out;
    StringReceiver target(out);
    LineFlattener flattener(LineFlattener::crlf, target);
    MessageWriter writer(flattener);
    fill(writer);
    return out;
}

TEST(MessageWriter, WritesFieldsFoldsAndBody)
{
    EXPECT_EQ(Write([](MessageReceiver& w) {
                  w.Start(0);
                  PutEntireField(w, "MIME-Version", ConstData("1.0"));
                  PutEntireField(w, "Content-Type", ConstData("text/plain"));
                  LineReceiver& body = w.StartBody(0);
                  body.Start(0);
                  body.Receive(ConstData("x"));
                  // The range is empty and yet a CRLF is written: the call counts, not the
                  // positions.
                  body.ReceiveLineBreak(Range<uint64_t>{0, 0});
                  body.ReceiveEnd(0);
                  w.ReceiveEnd(0);
              }),
              "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nx\r\n");
    EXPECT_EQ(Write([](MessageReceiver& w) {
                  w.Start(0);
                  // A break inside a value is written as CRLF and a tab. Without the tab, b would
                  // begin a line of its own and no longer belong to Name.
                  PutEntireField(w, "Name", ConstData("a\nb"));
                  PutEntireField(w, "Empty", ConstData(""));
                  PutEmptyBody(w, 0);
                  w.ReceiveEnd(0);
              }),
              "Name: a\r\n\tb\r\nEmpty: \r\n\r\n");
    EXPECT_EQ(Write([](MessageReceiver& w) {
                  w.Start(0);
                  // With no fields the blank line still comes first, so that the body is not taken
                  // for a header.
                  LineReceiver& body = w.StartBody(0);
                  body.Start(0);
                  body.Receive(ConstData("only"));
                  body.ReceiveEnd(0);
                  w.ReceiveEnd(0);
              }),
              "\r\nonly");
}

TEST(MessageWriter, WhatItWritesParsesBack)
{
    const std::string written = Write([](MessageReceiver& w) {
        w.Start(0);
        PutEntireField(w, "Subject", ConstData("a\r\nb"));
        PutEmptyBody(w, 0);
        w.ReceiveEnd(0);
    });
    // "Subject: a", CRLF, tab and b end at 10 + 2 + 2 = 14. The break comes back as one space, so
    // a value with breaks does not return unchanged.
    EXPECT_EQ(Parse(written, false), "S@0 F@0 subject=[a b] EF@14 B@18{S@18E@18} E@18");
}

TEST(MessageReading, ReaderAndFile)
{
    const std::string text = "A: 1\r\nB:  two\r\n\r\nline\r\n";
    MessageRecorder fromReader;
    ConstDataReader reader(Bytes(text));
    ReadReader(reader, fromReader);
    EXPECT_EQ(fromReader.Log(), Parse(text, false));

    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char directory[] = "/tmp/kiv-message-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/message.txt";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read. Binary mode keeps the breaks as they are.
    std::ofstream(path, std::ios::binary) << "skip" << text;
    const auto* p = reinterpret_cast<const unsigned char*>(path.data());
    const FileLocation location(UStringRef<UTF8>(p, p + path.size()));
    MessageRecorder fromFile;
    ReadFile(location, fromFile, 4);  // positions count from the start offset
    EXPECT_EQ(fromFile.Log(), "S@0 F@0 a=[1] EF@4 F@6 b=[two] EF@13 B@17{S@17line|21-23E@23} E@23");
    MessageRecorder headOnly;
    // 14 is an end offset in the file, not a length: 14 - 4 = 10 bytes are read, which stops right
    // after the blanks of B and leaves its value empty.
    ReadFile(location, headOnly, 4, 14);
    EXPECT_EQ(headOnly.Log(), "S@0 F@0 a=[1] EF@4 F@6 b=[] EF@10 B@10{S@10E@10} E@10");
    // The file goes first, since rmdir needs an empty directory.
    unlink(path.c_str());
    rmdir(directory);
}

}  // namespace
