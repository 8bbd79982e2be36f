#include "formats/JSONParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/DataOverflow.h"
#include "platform/FileReading.h"

namespace {

UStringRef<UTF8> Ref(const std::string& s)
{
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

// Feeds the text in chunks of the given size (0: all at once).
SharingPtr<JSONValue> Parse(const std::string& text, size_t chunk = 0)
{
    JSONValueMaker maker;
    JSONParser parser;
    UTextReceiver<UTF8>& in = parser(maker);
    in.Start(UTF8());
    const auto* b = reinterpret_cast<const uint8_t*>(text.data());
    if (chunk == 0)
        chunk = text.size() ? text.size() : 1;
    for (size_t at = 0; at < text.size(); at += chunk)
        in.Receive(ConstArrayOf<uint8_t>(b + at, std::min(chunk, text.size() - at)));
    in.ReceiveEnd();
    return maker.Result();
}

// Every event as text, to compare event streams.
class Events : public JSONReceiver {
public:
    void BeginDocument() override { log += "<doc "; }
    void EndDocument() override { log += "doc> "; }
    void BeginObject() override { log += "{ "; }
    void EndObject() override { log += "} "; }
    void BeginArray() override { log += "[ "; }
    void EndArray() override { log += "] "; }
    void BeginKey() override { log += "<key "; }
    void EndKey() override { log += "key> "; }
    void BeginString() override { log += "<str "; }
    void EndString() override { log += "str> "; }
    void Receive(const UStringRef<UTF8>& t) override { log += "'" + Str(t) + "' "; }
    void ReceiveInteger(long long v) override { log += "i" + std::to_string(v) + " "; }
    void ReceiveUnsignedInteger(unsigned long long v) override { log += "u" + std::to_string(v) + " "; }
    void ReceiveFloatingPoint(long double v) override { log += "f" + std::to_string(static_cast<double>(v)) + " "; }
    void ReceiveBool(bool v) override { log += v ? "true " : "false "; }
    void ReceiveNull() override { log += "null "; }
    std::string log;
};

std::string EventsOf(const std::string& text)
{
    Events events;
    JSONParser parser;
    UTextReceiver<UTF8>& in = parser(events);
    in.Start(UTF8());
    in.Receive(ConstArrayOf<uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    in.ReceiveEnd();
    return events.log;
}

const std::string document =
    "\xEF\xBB\xBF { \"name\" : \"caf\\u00e9 \\ud83d\\ude00 \\\"q\\\" \\/ \\b\\f\\n\\r\\t\", \"n\": [0, -1, 1.5e3, 2E-2, "
    "9223372036854775807, 9223372036854775808, -9223372036854775808, 18446744073709551615, 1e5, -0, 0.0],"
    "\"t\":true,\"f\":false,\"z\":null,\"o\":{\"\":{}},\"e\":\"\",\"a\":[[],[{}]] } \r\n\t";

TEST(JSONParser, EveryChunkSizeBuildsTheSameTree)
{
    const SharingPtr<JSONValue> whole = Parse(document);
    for (size_t chunk = 1; chunk <= 7; ++chunk)
        EXPECT_TRUE(Parse(document, chunk) == whole) << chunk;

    const JSONObject& root = Get<JSONObject>(*whole);
    EXPECT_EQ(Str(Get<JSONString>(*root.pairs.at(U8("name"))).value),
              "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" / \b\f\n\r\t");
    const JSONArray& n = Get<JSONArray>(*root.pairs.at(U8("n")));
    ASSERT_EQ(n.values.size(), 11u);
    EXPECT_EQ(Get<JSONInteger>(*n.values[0]).value, 0);
    EXPECT_EQ(Get<JSONInteger>(*n.values[1]).value, -1);
    EXPECT_EQ(Get<JSONFloat>(*n.values[2]).value, 1500.0L);
    EXPECT_EQ(Get<JSONFloat>(*n.values[3]).value, static_cast<long double>(0.02));
    EXPECT_EQ(Get<JSONInteger>(*n.values[4]).value, INT64_MAX);
    EXPECT_EQ(Get<JSONUnsignedInteger>(*n.values[5]).value, uint64_t(1) << 63);
    EXPECT_EQ(Get<JSONInteger>(*n.values[6]).value, INT64_MIN);
    EXPECT_EQ(Get<JSONUnsignedInteger>(*n.values[7]).value, UINT64_MAX);
    EXPECT_EQ(Get<JSONFloat>(*n.values[8]).value, 100000.0L);
    EXPECT_EQ(Get<JSONInteger>(*n.values[9]).value, 0);
    EXPECT_EQ(Get<JSONFloat>(*n.values[10]).value, 0.0L);
    EXPECT_TRUE(Get<JSONBool>(*root.pairs.at(U8("t"))).value);
    EXPECT_FALSE(Get<JSONBool>(*root.pairs.at(U8("f"))).value);
    EXPECT_TRUE(root.pairs.at(U8("z"))->IsNull());
    EXPECT_EQ(Str(Get<JSONString>(*root.pairs.at(U8("e"))).value), "");
    EXPECT_TRUE(Get<JSONObject>(*root.pairs.at(U8("o"))).pairs.at(U8(""))->IsObject());
}

TEST(JSONParser, TopLevelScalarsAndShortDocuments)
{
    EXPECT_EQ(Get<JSONInteger>(*Parse("42")).value, 42);
    EXPECT_EQ(Get<JSONInteger>(*Parse("7")).value, 7);
    EXPECT_EQ(Str(Get<JSONString>(*Parse("\"s\"")).value), "s");
    EXPECT_TRUE(Get<JSONBool>(*Parse("true")).value);
    EXPECT_TRUE(Parse("null")->IsNull());
    EXPECT_TRUE(Parse("[]")->IsArray());
    EXPECT_TRUE(Parse("{}", 1)->IsObject());
    EXPECT_TRUE(Parse("\xEF\xBB\xBF[]", 1)->IsArray());
    EXPECT_EQ(Get<JSONFloat>(*Parse(" 1e5 ")).value, 100000.0L);
}

TEST(JSONParser, RefusesTextOutsideTheGrammar)
{
    const char* bad[] = {"", "   ", "[1,]", "{\"a\":1,}", "'a'", "[1] // c", "/* c */ 1", "01", "-", "1.", "1.e5",
                         "1e", "1e+", ".5", "[1 2]", "1 2", "{\"a\" 1}", "{a:1}", "{\"a\":}", "[", "{", "\"open",
                         "tru", "nul", "falsey", "\"\\x\"", "\"\\ud800\"", "\"\\ud800\\u0041\"", "\"\\ud800x\"",
                         "\"\\udc00\"", "\"\\u12g4\"", "18446744073709551616", "-9223372036854775809", "+1",
                         "\xEF\xBB", "[}", "{]", "NaN", "Infinity", "\xEF\xBB\xBF\xEF\xBB\xBF{}"};
    for (const char* text : bad) {
        EXPECT_THROW(Parse(text), InvalidJSON) << text;
        EXPECT_THROW(Parse(text, 1), InvalidJSON) << text;
    }
}

TEST(JSONParser, LongNumbersOverflowTheNumberText)
{
    EXPECT_NO_THROW(Parse("1." + std::string(126, '5')));  // 128 characters
    EXPECT_THROW(Parse("1." + std::string(127, '5')), DataOverflow);
}

TEST(JSONParser, StringsPassThroughRawBytesAndNul)
{
    const std::string raw = std::string("\"\x01\xFF\xC3\"", 5);
    EXPECT_EQ(Str(Get<JSONString>(*Parse(raw)).value), "\x01\xFF\xC3");
    EXPECT_EQ(Str(Get<JSONString>(*Parse("\"a\\u0000b\"")).value), std::string("a\0b", 3));
    EXPECT_EQ(EventsOf("\"\""), "<doc <str str> doc> ");
    EXPECT_EQ(EventsOf("{\"k\":[1,\"a\\nb\"]}"), "<doc { <key 'k' key> [ i1 <str 'a' '\n' 'b' str> ] } doc> ");
}

TEST(JSONParser, RepeatedKeysKeepTheLastValue)
{
    const SharingPtr<JSONValue> tree = Parse("{\"b\":1,\"a\":2,\"b\":3}");
    const JSONObject& object = Get<JSONObject>(*tree);
    ASSERT_EQ(object.pairs.size(), 2u);
    EXPECT_EQ(Str(object.pairs.begin()->first), "a");
    EXPECT_EQ(Get<JSONInteger>(*object.pairs.at(U8("b"))).value, 3);
}

TEST(JSONParser, NestingDepthIsCapped)
{
    const uint32_t limit = JSONParser::maxDepth;
    EXPECT_NO_THROW(Parse(std::string(limit, '[') + std::string(limit, ']')));
    EXPECT_THROW(Parse(std::string(limit + 1, '[') + std::string(limit + 1, ']')), InvalidJSON);
    std::string objects;
    for (uint32_t i = 0; i <= limit; ++i)
        objects += "{\"a\":";
    EXPECT_THROW(Parse(objects + "1" + std::string(limit + 1, '}')), InvalidJSON);
    // A long flat document is not deep.
    std::string flat = "[";
    for (int i = 0; i < 10000; ++i)
        flat += "[],";
    flat += "[]]";
    EXPECT_EQ(Get<JSONArray>(*Parse(flat)).values.size(), 10001u);
}

TEST(JSONParser, ParserIsReusableAfterARefusal)
{
    JSONValueMaker first;
    JSONParser parser;
    UTextReceiver<UTF8>& in = parser(first);
    in.Start(UTF8());
    EXPECT_THROW(in.Receive(ConstArrayOf<uint8_t>(reinterpret_cast<const uint8_t*>("[1,,"), 4)), InvalidJSON);
    JSONValueMaker second;
    parser(second);
    in.Start(UTF8());
    in.Receive(ConstArrayOf<uint8_t>(reinterpret_cast<const uint8_t*>("[2]"), 3));
    in.ReceiveEnd();
    EXPECT_EQ(Get<JSONInteger>(*Get<JSONArray>(*second.Result()).values.at(0)).value, 2);
    EXPECT_THROW(JSONValueMaker().Result(), NoJSONValue);
}

TEST(JSONParser, ParseJSONToTreeFromTextReaderAndFile)
{
    const SharingPtr<JSONValue> expected = Parse(document);
    EXPECT_TRUE(ParseJSONToTree(Ref(document)) == expected);
    ConstDataReader reader(ConstData(document.data(), document.size()));
    EXPECT_TRUE(ParseJSONToTree(reader) == expected);

    char dir[] = "/tmp/jsonXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/doc.json";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(document.data(), 1, document.size(), f);
    fclose(f);
    EXPECT_TRUE(ParseJSONToTree(FileLocation(Ref(path))) == expected);
    EXPECT_ANY_THROW(ParseJSONToTree(FileLocation(Ref(std::string(dir) + "/missing.json"))));
    remove(path.c_str());
    rmdir(dir);
    EXPECT_THROW(ParseJSONToTree(U8("[1,")), InvalidJSON);
}

TEST(JSONParser, DamagedDocumentsFailOnlyWithTheParsersErrors)
{
    // Every cut of the document is either a whole document or refused.
    for (size_t cut = 0; cut < document.size(); ++cut) {
        try {
            Parse(document.substr(0, cut), 1 + cut % 5);
        } catch (const InvalidJSON&) {
        }
    }
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = document;
        for (int flips = 1 + round % 4; flips > 0; --flips)
            damaged[random() % damaged.size()] = static_cast<char>(random() & 0xFF);
        try {
            const SharingPtr<JSONValue> tree = Parse(damaged, 1 + round % 9);
            EXPECT_FALSE(tree.IsNull());
        } catch (const InvalidJSON&) {
        } catch (const DataOverflow&) {
        }
    }
}

}  // namespace
