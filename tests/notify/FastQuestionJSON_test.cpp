// The fast question's JSON form as relay notifications carry it: written members and their order, the
// reading rules (any order, optional targets cut to 32 bits, range and type errors) and a failed read that
// leaves the destination whole.

#include <gtest/gtest.h>

#include <string>

#include "core/NumeralTooLarge.h"
#include "formats/JSONExceptions.h"
#include "formats/JSONParser.h"
#include "notify/SerializedFastQuestion.h"

namespace {

std::string Std(const UStringRef<UTF8>& text) { return std::string(text.begin(), text.end()); }

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(p, p + text.size());
}

std::string Written(const SerializedFastQuestion& question) { return Std(JSONSerialize(question).Ref()); }

SerializedFastQuestion Read(const std::string& json)
{
    SerializedFastQuestion question;
    JSONSerialize(ParseJSONToTree(Ref(json)), question);
    return question;
}

TEST(FastQuestionJSON, WritesMembersInOrderAndTargetsOnlyWhenPresent)
{
    SerializedFastQuestion question{7, 3, NullOr<std::vector<uint32_t>>(), CopiedUString<UTF8>(U8("q \"x\""))};
    EXPECT_EQ(Written(question), R"({"queryId":7,"operatorId":3,"queryBody":"q \"x\""})");
    question.targetIds = std::vector<uint32_t>{};
    EXPECT_EQ(Written(question), R"({"queryId":7,"operatorId":3,"targetIds":[],"queryBody":"q \"x\""})");
    question.targetIds = std::vector<uint32_t>{4294967295u, 2};
    EXPECT_EQ(Written(question), R"({"queryId":7,"operatorId":3,"targetIds":[4294967295,2],"queryBody":"q \"x\""})");
}

TEST(FastQuestionJSON, ReadsInAnyOrderAndWritesAnAbsentTargetListAsEmpty)
{
    const SerializedFastQuestion question =
        Read(R"({"queryBody":"body","extra":{"a":1},"operatorId":4294967295,"queryId":0})");
    EXPECT_EQ(question.queryId, 0u);
    EXPECT_EQ(question.operatorId, 4294967295u);
    EXPECT_EQ(Std(question.queryBody.Ref()), "body");
    ASSERT_FALSE(question.targetIds.IsNull());
    EXPECT_TRUE(question.targetIds.Value().empty());
    EXPECT_EQ(Written(question), R"({"queryId":0,"operatorId":4294967295,"targetIds":[],"queryBody":"body"})");
}

TEST(FastQuestionJSON, TargetsKeepTheirLowThirtyTwoBits)
{
    const SerializedFastQuestion question =
        Read(R"({"queryId":1,"operatorId":2,"targetIds":[4294967297,5,-1,18446744073709551615],"queryBody":""})");
    EXPECT_EQ(question.targetIds.Value(), (std::vector<uint32_t>{1, 5, 4294967295u, 4294967295u}));
}

TEST(FastQuestionJSON, FailedReadsThrowAndLeaveTheQuestionAsItWas)
{
    struct Case {
        const char* json;
        enum { TooLarge, Missing, Mistyped } error;
    };
    const Case cases[] = {
        {R"({"queryId":4294967296,"operatorId":1,"queryBody":"b"})", Case::TooLarge},
        {R"({"queryId":-1,"operatorId":1,"queryBody":"b"})", Case::TooLarge},
        {R"({"queryId":1,"operatorId":4294967296,"queryBody":"b"})", Case::TooLarge},
        {R"({"operatorId":1,"queryBody":"b"})", Case::Missing},
        {R"({"queryId":1,"queryBody":"b"})", Case::Missing},
        {R"({"queryId":1,"operatorId":1})", Case::Missing},
        {R"({"queryId":"1","operatorId":1,"queryBody":"b"})", Case::Mistyped},
        {R"({"queryId":1,"operatorId":1,"queryBody":5})", Case::Mistyped},
        {R"({"queryId":1,"operatorId":1,"targetIds":7,"queryBody":"b"})", Case::Mistyped},
        {R"({"queryId":1,"operatorId":1,"targetIds":[1,"2"],"queryBody":"b"})", Case::Mistyped},
        {R"([1])", Case::Mistyped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        SerializedFastQuestion question{9, 8, std::vector<uint32_t>{6}, CopiedUString<UTF8>(U8("kept"))};
        const SharingPtr<JSONValue> tree = ParseJSONToTree(Ref(c.json));
        switch (c.error) {
        case Case::TooLarge: EXPECT_THROW(JSONSerialize(tree, question), NumeralTooLarge); break;
        case Case::Missing: EXPECT_THROW(JSONSerialize(tree, question), NoSuchJSONValue); break;
        case Case::Mistyped: EXPECT_THROW(JSONSerialize(tree, question), JSONTypeMismatch); break;
        }
        EXPECT_EQ(Written(question), R"({"queryId":9,"operatorId":8,"targetIds":[6],"queryBody":"kept"})");
    }
}

TEST(FastQuestionJSON, QuestionsOfOneIdAreOneSetElement)
{
    std::set<SerializedFastQuestion> set;
    set.insert(SerializedFastQuestion{5, 1, {}, CopiedUString<UTF8>(U8("first"))});
    set.insert(SerializedFastQuestion{5, 2, {}, CopiedUString<UTF8>(U8("second"))});
    set.insert(SerializedFastQuestion{4294967295u, 1, {}, CopiedUString<UTF8>(U8("high"))});
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(Std(set.begin()->queryBody.Ref()), "first");
}

}  // namespace
