/*
 * Saves a record holding many member types to JSON text, loads it back and compares, then probes
 * the errors for bad documents. One template lists the members and serves both directions: given a
 * writer it produces text, given a parsed tree it fills the record. The tests share one sample
 * record and its exact expected text, and build faulty documents by replacing a single member of
 * that text. A member added to the template therefore has to be added to the sample text at the
 * same place.
 */
#include "formats/JSONSerialize.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/DataOverflow.h"

// Records live in the global namespace, as the system's do, so that the family's templates find them.

namespace {

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

UStringRef<UTF8> Ref(const std::string& s)
{
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}

}  // namespace

// Blue is 200, which fits an unsigned char but would turn negative in a signed one, so the round
// trip shows that the underlying type is respected.
enum class Colour : unsigned char { red = 1, blue = 200 };

struct Record {
    uint32_t id = 0;
    CopiedUString<UTF8> name;
    NullOr<uint32_t> optional;
    Colour colour = Colour::red;
    std::set<CopiedUString<UTF8>> tags;
    std::vector<unsigned long long> list;
    long long signedValue = 0;
    unsigned char small = 0;
    Instant when;
    URL url;
    FileLocation file;
    ManyVersion version;
    TimeObject time;
    bool flag = false;
};

// The order of the calls is the order of the members in the saved text. Loading looks members up
// by key, so there the order decides just which members are filled before a failure.
template <class Archive>
void JSONSerialize(Archive& ar, Record& r)
{
    BeginObject(ar);
    JSONSerialize(ar, "id", r.id);
    JSONSerialize(ar, "name", r.name);
    JSONSerialize(ar, "optional", r.optional);
    JSONSerialize(ar, "colour", r.colour);
    JSONSerialize(ar, "tags", r.tags);
    JSONSerialize(ar, "list", r.list);
    JSONSerialize(ar, U8("signed"), r.signedValue);
    JSONSerialize(ar, "small", r.small);
    JSONSerialize(ar, "when", r.when);
    JSONSerialize(ar, "url", r.url);
    JSONSerialize(ar, "file", r.file);
    JSONSerialize(ar, "version", r.version);
    JSONSerialize(ar, "time", r.time);
    JSONSerialize(ar, "flag", r.flag);
    EndObject(ar);
}
// The explicit template argument limits the call to the template; a plain call would pick this
// overload again and recurse without end.
void JSONSerialize(JSONWriter& ar, Record& r) { JSONSerialize<JSONWriter>(ar, r); }
void JSONSerialize(const SharingPtr<JSONValue>& ar, Record& r) { JSONSerialize<JSONArchive>(ar, r); }
// The template takes a mutable record because loading fills it, so a const one has to be cast
// before it can be saved.
void JSONSerialize(JSONWriter& ar, const Record& r) { JSONSerialize(ar, const_cast<Record&>(r)); }

namespace {

Record Sample()
{
    Record r;
    r.id = 4294967295u;
    r.name = U8("quote\" and \\ key");
    r.colour = Colour::blue;
    // Added as b, a, while the expected text has a, b: the set sorts them.
    r.tags = {CopiedUString<UTF8>(U8("b")), CopiedUString<UTF8>(U8("a"))};
    r.list = {0, 9223372036854775807ull};
    r.signedValue = INT64_MIN;
    r.small = 255;
    r.when = Instant(1700000000123456);
    r.url = URL(U8("http://example.test/a%2fb?q=1#f"));
    r.file = FileLocation(U8("/var/tmp/caf\xC3\xA9"));
    r.version.parts[0] = 10;
    r.version.parts[1] = 0;
    r.version.parts[2] = 7;
    // The zone is -5 * 3600 = -18000 seconds, which the text shows as -0500.
    r.time = TimeObject(DateRecord(31, Month(12), 2026), TimeOfDay(23, 59, 58), TimeZone(-5 * 3600));
    r.flag = true;
    return r;
}

const std::string sampleText =
    "{\"id\":4294967295,\"name\":\"quote\\\" and \\\\ key\",\"optional\":null,\"colour\":200,\"tags\":[\"a\",\"b\"],"
    "\"list\":[0,9223372036854775807],\"signed\":-9223372036854775808,\"small\":255,\"when\":1700000000123456,"
    "\"url\":\"http:\\u002f\\u002fexample.test\\u002fa%2fb?q=1#f\",\"file\":\"\\u002fvar\\u002ftmp\\u002fcaf\xC3\xA9\","
    "\"version\":\"10,0,7\",\"time\":\"Thu, 31 Dec 2026 23:59:58 -0500\",\"flag\":true}";

// A document with one member replaced.
std::string With(const std::string& key, const std::string& value)
{
    std::string text = sampleText;
    // The added 3 stands for the two quotes and the colon. For id the match is at 1, so the value
    // starts at 1 + 2 + 3 = 6. The key must be a member of the sample text.
    const size_t at = text.find("\"" + key + "\":") + key.size() + 3;
    size_t end = at;
    int depth = 0;
    bool quoted = false;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (quoted) {
            // Skips the escaped character as well, so the \" inside the name does not end the
            // string early.
            if (c == '\\')
                ++end;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // At depth 0 this bracket closes the whole document, which ends the last member, flag.
            // A list opened inside the value has raised the depth to 1, so its own bracket is
            // passed over.
            if (depth-- == 0)
                break;
        } else if (c == ',' && depth == 0) {
            break;
        }
    }
    return text.substr(0, at) + value + text.substr(end);
}

TEST(JSONSerialize, RecordSavesInTemplateOrderAndLoadsBack)
{
    const Record r = Sample();
    EXPECT_EQ(Str(JSONSerialize(r)), sampleText);

    const Record back = JSONDeserialize<Record>(Ref(sampleText));
    EXPECT_EQ(back.id, r.id);
    EXPECT_EQ(Str(back.name), Str(r.name));
    EXPECT_TRUE(back.optional.IsNull());
    EXPECT_EQ(back.colour, Colour::blue);
    EXPECT_EQ(back.tags, r.tags);
    EXPECT_EQ(back.list, r.list);
    EXPECT_EQ(back.signedValue, INT64_MIN);
    EXPECT_EQ(back.small, 255);
    EXPECT_EQ(back.when, r.when);
    EXPECT_TRUE(back.url == r.url);
    EXPECT_TRUE(back.file == r.file);
    EXPECT_EQ(ConstManyVersionRef(back.version), ConstManyVersionRef(r.version));
    EXPECT_TRUE(back.time == r.time);
    EXPECT_EQ(back.time.zone.seconds, -5 * 3600);
    EXPECT_TRUE(back.flag);
    // Saved again, the loaded record gives the same text.
    EXPECT_EQ(Str(JSONSerialize(back)), sampleText);
}

TEST(JSONSerialize, MembersAreFoundByExactKeyInAnyOrder)
{
    // Extra members are ignored; member order does not matter.
    const std::string reordered = "{\"zzz\":[1,{}]," + sampleText.substr(1);
    EXPECT_EQ(JSONDeserialize<Record>(Ref(reordered)).id, 4294967295u);
    EXPECT_EQ(JSONDeserialize<Record>(Ref(With("optional", "17"))).optional.Value(), 17u);

    std::string missing = sampleText;
    // Both spellings are 10 characters with their quotes and differ just in case. A member that
    // may be null must still be present.
    missing.replace(missing.find("\"optional\""), 10, "\"Optional\"");
    EXPECT_THROW(JSONDeserialize<Record>(Ref(missing)), NoSuchJSONValue);
    EXPECT_THROW(JSONDeserialize<Record>(U8("[]")), JSONTypeMismatch);
    EXPECT_THROW(JSONDeserialize<Record>(U8("{\"id\":1")), InvalidJSON);
    // The long numeral overflows while the text is parsed, before the array could be refused as
    // the wrong type.
    EXPECT_THROW(JSONDeserialize<Record>(Ref("[1." + std::string(200, '1') + "]")), DataOverflow);
}

TEST(JSONSerialize, RangeAndTypeErrors)
{
    struct Case {
        const char* key;
        const char* value;
        bool range;  // NumeralTooLarge, else JSONTypeMismatch
    };
    // A numeral outside the member's range is a range error, while a node of another kind is a
    // type error. So 4294967296, one above the largest uint32_t, is too large, but 5.0 is a
    // mismatch although its value is whole.
    const Case cases[] = {
        {"id", "-1", true},
        {"id", "4294967296", true},
        {"id", "5.0", false},
        {"id", "\"5\"", false},
        {"id", "9223372036854775808", false},  // an unsigned node is not an integer node
        {"colour", "256", true},
        {"colour", "-1", true},
        {"small", "256", true},
        {"list", "[-1]", true},
        {"list", "{}", false},
        {"signed", "1e3", false},
        {"name", "5", false},
        {"flag", "1", false},
        {"optional", "-2", true},
        {"tags", "[1]", false},
        {"when", "null", false},
    };
    for (const Case& c : cases) {
        const std::string text = With(c.key, c.value);
        if (c.range)
            EXPECT_THROW(JSONDeserialize<Record>(Ref(text)), NumeralTooLarge) << text;
        else
            EXPECT_THROW(JSONDeserialize<Record>(Ref(text)), JSONTypeMismatch) << text;
    }

    // A failed load leaves the members before the failing one loaded.
    Record partial;
    // Colour comes fourth. Its value 300 exceeds 255 and is refused before the assignment, so
    // colour keeps red while id is already loaded.
    EXPECT_THROW(JSONSerialize(ParseJSONToTree(Ref(With("colour", "300"))), partial), NumeralTooLarge);
    EXPECT_EQ(partial.id, 4294967295u);
    EXPECT_EQ(partial.colour, Colour::red);
}

TEST(JSONSerialize, LargeUnsignedValuesAreRefusedBeforeWriting)
{
    UStringBuilder<UTF8> out;
    JSONWriter writer(out);
    writer.BeginDocument().BeginObject();
    // One above the largest int64_t, which is the largest value that can be saved even from an
    // unsigned type, as the last check shows.
    const unsigned long long big = 9223372036854775808ull;
    EXPECT_THROW(JSONSerialize(writer, "big", big), NumeralTooLarge);
    // The key is out before the value is checked, so a caller that catches the error is left with
    // a partial document.
    EXPECT_EQ(Str(out.Finish()), "{\"big\":");
    EXPECT_EQ(Str(JSONSerialize(9223372036854775807ull)), "9223372036854775807");
}

TEST(JSONSerialize, ContainersAppendAndSetsDeduplicate)
{
    // Loading adds to what the vector holds: 9 stays and 1, 1, 2 follow. A caller that wants just
    // the document's values has to start from an empty container.
    std::vector<uint32_t> v = {9};
    JSONSerialize(ParseJSONToTree(U8("[1,1,2]")), v);
    EXPECT_EQ(v, (std::vector<uint32_t>{9, 1, 1, 2}));
    std::set<uint32_t> s;
    JSONSerialize(ParseJSONToTree(U8("[2,1,2]")), s);
    EXPECT_EQ(s, (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(Str(JSONSerialize(s)), "[1,2]");

    // Starts with a value, so that loading null is seen to clear it.
    NullOr<CopiedUString<UTF8>> text(CopiedUString<UTF8>(U8("x")));
    JSONSerialize(ParseJSONToTree(U8("null")), text);
    EXPECT_TRUE(text.IsNull());
    EXPECT_EQ(Str(JSONSerialize(text)), "null");
    EXPECT_EQ(Str(JSONSerialize(NullOrConstRef<uint32_t>())), "null");
    const uint32_t three = 3;
    EXPECT_EQ(Str(JSONSerialize(NullOrConstRef<uint32_t>(three))), "3");

    SharedUString<UTF8> shared;
    JSONSerialize(ParseJSONToTree(U8("\"sh\"")), shared);
    EXPECT_EQ(Str(shared.Ref()), "sh");
    AutoUString<UTF8> owned;
    JSONSerialize(ParseJSONToTree(U8("\"au\"")), owned);
    EXPECT_EQ(Str(owned.Ref()), "au");
    EXPECT_EQ(Str(JSONSerialize(USAsciiStringOfCapacity<8>(ConstData("ab/c")))), "\"ab\\u002fc\"");
}

}  // namespace
