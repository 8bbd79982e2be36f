/*
 * Builds JSON value nodes by hand and checks how they store, compare, down-cast and dispatch.
 * Small helpers wrap a new node of one kind in a sharing pointer, and the tests combine those
 * pointers into arrays and objects. Since nodes are shared, a change made to a child after it was
 * added is seen through its parent, which the equality test relies on.
 */
#include "formats/JSONValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using V = SharingPtr<JSONValue>;

// Passes the length along, so a key such as "a\0" keeps its zero byte and stays different from
// "a".
CopiedUString<UTF8> Key(const std::string& s)
{
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    return CopiedUString<UTF8>(UStringRef<UTF8>(b, b + s.size()));
}

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

V Int(int64_t v) { return V(new JSONInteger(v)); }
V UInt(uint64_t v) { return V(new JSONUnsignedInteger(v)); }
V Float(long double v) { return V(new JSONFloat(v)); }
V Text(const std::string& s) { return V(new JSONString(Key(s))); }

TEST(JSONValue, ObjectKeepsOneValuePerKeyInByteOrder)
{
    JSONObject object;
    object.AddPair(Key("b"), Int(1));
    object.AddPair(Key("a"), Int(2));
    object.AddPair(Key("b"), Int(3));
    object.AddPair(Key(std::string("a\0", 2)), Int(4));
    // The bytes C3 A9 sort after b when compared as unsigned; as signed chars they would be
    // negative and come first.
    object.AddPair(Key("\xC3\xA9"), Int(5));
    std::vector<std::string> keys;
    for (const auto& pair : object.pairs)
        keys.push_back(Str(pair.first));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", std::string("a\0", 2), "b", "\xC3\xA9"}));
    // The key b was added with 1 and then with 3; the later value replaces the earlier one.
    EXPECT_EQ(Get<JSONInteger>(*object.pairs.at(Key("b"))).value, 3);
}

TEST(JSONValue, AddingToTheWrongKindThrowsAndChangesNothing)
{
    JSONArray array;
    array.AddValue(Int(1));
    EXPECT_THROW(array.AddPair(Key("k"), Int(2)), CannotAddJSONPair);
    EXPECT_EQ(array.values.size(), 1u);
    JSONObject object;
    EXPECT_THROW(object.AddValue(Int(2)), CannotAddJSONValue);
    EXPECT_TRUE(object.pairs.empty());
    // A node that is no container refuses both kinds of addition.
    JSONString text(Key("x"));
    EXPECT_THROW(text.AddValue(Int(2)), CannotAddJSONValue);
    EXPECT_THROW(text.AddPair(Key("k"), Int(2)), CannotAddJSONPair);
}

TEST(JSONValue, GetAndTryGetDownCastByKind)
{
    // This is 2 to the power of 63, one above the largest int64_t. The cast goes by the kind of
    // node and not by its value, so 1.0 below is refused as an integer too.
    const JSONUnsignedInteger big(uint64_t(1) << 63);
    EXPECT_THROW(Get<JSONInteger>(big), JSONTypeMismatch);
    // TryGet reports a wrong kind by a null result where Get throws.
    EXPECT_TRUE(JSONValueGet::TryGet<JSONInteger>(big).IsNull());
    EXPECT_EQ(JSONValueGet::Get<JSONUnsignedInteger>(big).value, uint64_t(1) << 63);
    const JSONFloat one(1.0L);
    EXPECT_THROW(Get<JSONInteger>(one), JSONTypeMismatch);
    const JSONNull null;
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(null.IsObject());
    // Here IsNull asks about the result of TryGet, not about the node: false means the cast
    // succeeded.
    EXPECT_FALSE(JSONValueGet::TryGet<JSONNull>(null).IsNull());
    EXPECT_TRUE(JSONArray().IsArray());
    EXPECT_TRUE(JSONObject().IsObject());
}

TEST(JSONValue, DeepEquality)
{
    struct Case {
        V a, b;
        bool equal;
    };
    V objectA(new JSONObject), objectB(new JSONObject), arrayA(new JSONArray), arrayB(new JSONArray);
    const long double nan = std::nanl("");
    // Nodes of different kinds are unequal even when their numbers agree, as with 1 and 1.0. The
    // two large unsigned values differ by 1 and would become equal if compared as doubles. Floats
    // follow the usual rules: NaN differs from itself, and both zeros are equal.
    const Case cases[] = {
        {V(new JSONObject), V(new JSONObject), true},
        {V(new JSONObject), V(new JSONArray), false},
        {V(new JSONNull), V(new JSONNull), true},
        {V(new JSONNull), Int(0), false},
        {Int(1), UInt(1), false},
        {Int(1), Float(1.0L), false},
        {UInt(uint64_t(1) << 63), UInt((uint64_t(1) << 63) + 1), false},
        {Float(nan), Float(nan), false},
        {Float(0.0L), Float(-0.0L), true},
        {Text("a"), Text("a"), true},
        {Text("a"), Text(std::string("a\0", 2)), false},
        {V(new JSONBool(true)), V(new JSONBool(true)), true},
        {V(new JSONBool(true)), V(new JSONBool(false)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal);

    // The arrays go in empty and are filled through their own pointers afterwards. The comparison
    // has to descend into them: [1] and [1] match, [1] and [1,2] do not, and adding 2 to the first
    // array makes them match again.
    static_cast<JSONObject&>(*objectA).AddPair(Key("k"), arrayA);
    static_cast<JSONObject&>(*objectB).AddPair(Key("k"), arrayB);
    static_cast<JSONArray&>(*arrayA).AddValue(Int(1));
    static_cast<JSONArray&>(*arrayB).AddValue(Int(1));
    EXPECT_TRUE(objectA == objectB);
    static_cast<JSONArray&>(*arrayB).AddValue(Int(2));
    EXPECT_FALSE(objectA == objectB);
    static_cast<JSONArray&>(*arrayA).AddValue(Int(2));
    EXPECT_TRUE(objectA == objectB);
    // The objects now have one key against two, so they differ although the shared key k still
    // matches.
    static_cast<JSONObject&>(*objectB).AddPair(Key("l"), Int(2));
    EXPECT_FALSE(objectA == objectB);
}

// Appends one word per visit, so the log shows both which overload ran and how often.
class Recorder : public JSONVisitor {
public:
    void Visit(const JSONString&) override { seen += "string "; }
    void Visit(const JSONInteger&) override { seen += "integer "; }
    void Visit(const JSONUnsignedInteger&) override { seen += "unsigned "; }
    void Visit(const JSONFloat&) override { seen += "float "; }
    void Visit(const JSONBool&) override { seen += "bool "; }
    void Visit(const JSONNull&) override { seen += "null "; }
    void Visit(const JSONArray&) override { seen += "array "; }
    void Visit(const JSONObject&) override { seen += "object "; }
    std::string seen;
};

TEST(JSONValue, AcceptCallsOnlyTheOwnKind)
{
    JSONArray array;
    array.AddValue(Int(1));
    array.AddValue(Text("x"));
    Recorder r;
    // The array holds two elements, yet the log gets one word: Accept does not descend. A visitor
    // that needs the children has to walk them itself.
    array.Accept(r);
    EXPECT_EQ(r.seen, "array ");
    const V all[] = {Text("s"), Int(1), UInt(2), Float(3), V(new JSONBool(false)), V(new JSONNull), V(new JSONObject)};
    for (const V& v : all)
        v->Accept(r);
    // The log still holds the word from the first Accept, hence array at the front.
    EXPECT_EQ(r.seen, "array string integer unsigned float bool null object ");
}

}  // namespace
