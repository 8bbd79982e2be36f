/*
 * Drives a JSON writer with chains of calls and compares the text collected in a string builder.
 * The writer keeps track of where it is and places the commas between values and the colon after a
 * key, so callers write no separators themselves. Escaping is tested through the writer, through
 * free functions and through a string streamed in pieces.
 */
#include "formats/JSONWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "text/UStringBuilder.h"

namespace {

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

UStringRef<UTF8> Ref(const std::string& s)
{
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}

// Counts the pieces it receives, to show that unescaped runs travel in one Receive.
class Pieces : public UStringBuilder<UTF8> {
public:
    // Counts first and then passes the units on, so the builder still collects the text.
    void Receive(ConstArrayOf<uint8_t> units) override
    {
        ++count;
        UStringBuilder<UTF8>::Receive(units);
    }
    int count = 0;
};

template <class Body>
std::string Written(Body body)
{
    UStringBuilder<UTF8> out;
    JSONWriter writer(out);
    writer.BeginDocument();
    body(writer);
    writer.EndDocument();
    return Str(out.Finish());
}

TEST(JSONWriter, CompactOutputWithSeparators)
{
    EXPECT_EQ(Written([](JSONWriter& w) {
                  w.BeginObject().AddKey(U8("id")).WriteInteger(1).AddKey(U8("status")).BeginArray();
                  w.WriteBool(true).WriteNull().EndArray().EndObject();
              }),
              "{\"id\":1,\"status\":[true,null]}");
    // Values at the top level are separated by a comma too, just as inside an array.
    EXPECT_EQ(Written([](JSONWriter& w) { w.BeginObject().EndObject().BeginArray().EndArray(); }), "{},[]");
    EXPECT_EQ(Written([](JSONWriter& w) {
                  w.BeginArray().BeginObject().EndObject().BeginArray().WriteString(U8("a")).EndArray();
                  // Raw text goes out unescaped but counts as one value, so the false after it
                  // gets its comma.
                  w.WriteRawString(U8("{\"raw\":1}")).WriteBool(false).EndArray();
              }),
              "[{},[\"a\"],{\"raw\":1},false]");
    EXPECT_EQ(Written([](JSONWriter& w) { w.WriteInteger(1).WriteInteger(2); }), "1,2");
}

TEST(JSONWriter, Numbers)
{
    EXPECT_EQ(Written([](JSONWriter& w) { w.WriteInteger(INT64_MIN); }), "-9223372036854775808");
    EXPECT_EQ(Written([](JSONWriter& w) { w.WriteInteger(0).WriteInteger(-5); }), "0,-5");
    EXPECT_EQ(Written([](JSONWriter& w) { w.WriteUnsignedInteger(18446744073709551615ull); }),
              "18446744073709551615");
    EXPECT_EQ(Written([](JSONWriter& w) { w.WriteIntegerOrNull(NullOr<uint32_t>(4294967295u)); }), "4294967295");
    // Ending the document does not close open brackets: the array is left open here and the text
    // has no closing one.
    EXPECT_EQ(Written([](JSONWriter& w) { w.BeginArray().WriteBool(true).WriteIntegerOrNull(NullOr<uint32_t>()); }),
              "[true,null");
    EXPECT_EQ(Written([](JSONWriter& w) {
                  // A missing zero before the point is put in, after the sign if there is one: -.5
                  // becomes -0.5. The other texts, NaN included, pass unchanged.
                  w.WriteFloatingPoint(USAsciiStringOfCapacity<24>(ConstData(".5")));
                  w.WriteFloatingPoint(USAsciiStringOfCapacity<24>(ConstData("-.5")));
                  w.WriteFloatingPoint(USAsciiStringOfCapacity<24>(ConstData("1.25")));
                  w.WriteFloatingPoint(USAsciiStringOfCapacity<24>(ConstData("1.5e+25")));
                  w.WriteFloatingPoint(USAsciiStringOfCapacity<24>(ConstData("NaN")));
              }),
              "0.5,-0.5,1.25,1.5e+25,NaN");
    // A whole value is written without a point: 12.0 gives 12.
    EXPECT_EQ(Written([](JSONWriter& w) { w.WriteFloatingPoint(12.0L).WriteFloatingPoint(0.1L); }), "12,0.1");
    EXPECT_EQ(Written([](JSONWriter& w) { w.WriteFloatingPoint(2.5L, 0.1L); }), "2.5");
}

TEST(JSONWriter, StringsAndKeysAreEscaped)
{
    // Keys are escaped in the same way as strings. The apostrophe and the slash are escaped too,
    // though JSON itself allows them plain.
    EXPECT_EQ(Written([](JSONWriter& w) { w.BeginObject().AddKey(U8("a\"b\nc")).WriteString(U8("it's/ok")).EndObject(); }),
              "{\"a\\\"b\\nc\":\"it\\u0027s\\u002fok\"}");
    // The length 11 is needed because the text has a zero byte, at which a plain C string would
    // end.
    const std::string all = std::string("\x08\x09\x0A\x0C\x0D\x22\x5C\x00\x1B\x1F\x7F", 11);
    EXPECT_EQ(Str(EscapeJSON(Ref(all))), "\\b\\t\\n\\f\\r\\\"\\\\\\u0000\\u001b\\u001f\\u007f");
    // UTF-8 sequences of two and four bytes pass through whole.
    EXPECT_EQ(Str(EscapeJavascriptString(U8("caf\xC3\xA9 \xF0\x9F\x98\x80"))), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(Str(EscapeJSON(UStringRef<UTF8>())), "");

    const UnsafeJSONCharacter unsafe;
    int count = 0;
    for (int b = 0; b < 256; ++b)
        count += unsafe(static_cast<unsigned char>(b));
    // These are the 32 control characters below 20 hex and five more: the quote, backslash,
    // apostrophe, slash and 7F, which the cases above show escaped.
    EXPECT_EQ(count, 32 + 5);

    Pieces pieces;
    WriteJSONString(U8("plain text\twith one tab"), pieces);
    EXPECT_EQ(pieces.count, 3);  // the run before, the escape, the run after
}

TEST(JSONWriter, StreamedStringsAreEscapedAcrossChunks)
{
    UStringBuilder<UTF8> out;
    JSONWriter writer(out);
    writer.BeginDocument().BeginArray().WriteInteger(1);
    // Starting the string also writes the comma owed after 1 and the opening quote; the receiver
    // returned escapes what it is given. EndString has to close the string before the next value
    // is written.
    UTextReceiver<UTF8>& s = writer.StartString();
    const std::string text = "a\"\xC3\xA9/";
    for (char c : text) {
        const auto u = static_cast<uint8_t>(c);
        // The two bytes C3 and A9 arrive in separate calls and must still come out unescaped and
        // in order.
        s.Receive(ConstArrayOf<uint8_t>(&u, 1));
    }
    writer.EndString().WriteNull().EndArray().EndDocument();
    EXPECT_EQ(Str(out.Finish()), "[1,\"a\\\"\xC3\xA9\\u002f\",null]");
}

}  // namespace
