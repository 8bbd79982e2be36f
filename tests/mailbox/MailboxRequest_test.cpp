/*
 * Checks the JSON form of a child's request in both directions: WriteMailboxRequest turns a
 * request into text, and Parse takes text through the JSON tree into ReadMailboxRequest. The tests
 * pin the exact text, the lenient reading of version strings, the exception for each kind of bad
 * body, and the size limit. They share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "MailboxTestSupport.h"
#include "core/NumeralTooLarge.h"
#include "formats/JSONExceptions.h"
#include "formats/JSONParser.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "mailbox/MailboxRequest.h"

using namespace mailboxtest;

namespace {

MailboxRequest Parse(const std::string& json) { return ReadMailboxRequest(ParseJSONToTree(Ref(json))); }

}  // namespace

TEST(MailboxRequest, WritesTheFourMembersInOrder)
{
    // A default request still writes all four members, with null for the missing epoch and empty
    // arrays.
    EXPECT_EQ(Str(WriteMailboxRequest(MailboxRequest()).Ref()),
              R"({"version":1,"actionSiteEpoch":null,"mailboxVersions":[],"clientVersions":[]})");

    MailboxRequest request;
    request.actionSiteEpoch = Instant(1798000000LL * 1000000);
    request.mailboxVersions = {{5, Version({3, 0, 7})}, {6, ManyVersion()}};
    // The largest 64-bit value shows that computer IDs are written and read unsigned and in full.
    request.clientVersions = {{0xFFFFFFFFFFFFFFFFull, Version({4})}};
    const std::string text = Str(WriteMailboxRequest(request).Ref());
    EXPECT_EQ(text, R"({"version":1,"actionSiteEpoch":1798000000000000,"mailboxVersions":[{"computerID":5,)"
                    R"("version":"3,0,7"},{"computerID":6,"version":""}],"clientVersions":[{"computerID":)"
                    R"(18446744073709551615,"version":"4"}]})");
    const MailboxRequest back = Parse(text);
    EXPECT_EQ(back.version, 1u);
    ASSERT_FALSE(back.actionSiteEpoch.IsNull());
    EXPECT_EQ(back.actionSiteEpoch.Value(), request.actionSiteEpoch.Value());
    EXPECT_EQ(back.mailboxVersions, request.mailboxVersions);
    EXPECT_EQ(back.clientVersions, request.clientVersions);
}

TEST(MailboxRequest, ReadsVersionTextsByTheirDigitRuns)
{
    const MailboxRequest r = Parse(
        R"({"version":1,"actionSiteEpoch":null,"mailboxVersions":[{"computerID":1,"version":"3,0,7"},)"
        R"({"computerID":2,"version":"3.0.7"},{"computerID":3,"version":""},)"
        R"({"computerID":4,"version":"v 9 - 99999999999"}],"extra":true})");
    ASSERT_EQ(r.mailboxVersions.size(), 4u);
    // Any run of other characters separates the parts, so the dash is no minus sign. 99999999999
    // does not fit in 32 bits and is read as the largest value, 4294967295.
    EXPECT_EQ(r.mailboxVersions[3], MailboxVersion(4, Version({9, 0xFFFFFFFFu})));
    EXPECT_EQ(r.mailboxVersions[0], MailboxVersion(1, Version({3, 0, 7})));
    EXPECT_EQ(r.mailboxVersions[1], MailboxVersion(2, Version({3, 0, 7})));
    EXPECT_EQ(r.mailboxVersions[2], MailboxVersion(3, ManyVersion()));
    EXPECT_TRUE(r.clientVersions.empty());  // the member is optional
}

TEST(MailboxRequest, Refusals)
{
    // A valid member shared by several cases, so that each of those bodies has a single fault.
    const std::string versions = R"("mailboxVersions":[{"computerID":1,"version":"1"}])";
    EXPECT_THROW(Parse(R"({"version":2,"actionSiteEpoch":null,)" + versions + "}"), UnknownMailboxRequestVersion);
    EXPECT_THROW(Parse(R"({"version":0,"actionSiteEpoch":null,)" + versions + "}"), UnknownMailboxRequestVersion);
    EXPECT_THROW(Parse(R"({"version":1,"actionSiteEpoch":null})"), NoSuchJSONValue);
    // The epoch may be null but may not be left out, unlike clientVersions.
    EXPECT_THROW(Parse(R"({"version":1,)" + versions + "}"), NoSuchJSONValue);
    EXPECT_THROW(Parse(R"({"version":1,"actionSiteEpoch":null,"mailboxVersions":[{"version":"1"}]})"),
                 NoSuchJSONValue);
    // A negative ID is refused and not wrapped round to a huge unsigned one.
    EXPECT_THROW(Parse(R"({"version":1,"actionSiteEpoch":null,"mailboxVersions":[{"computerID":-1,"version":""}]})"),
                 NumeralTooLarge);
    EXPECT_THROW(Parse(R"({"version":1,"actionSiteEpoch":"now",)" + versions + "}"), JSONTypeMismatch);
    EXPECT_THROW(Parse(R"({"version":1,"actionSiteEpoch":null,"mailboxVersions":{}})"), JSONTypeMismatch);
    EXPECT_THROW(Parse(R"([1])"), JSONTypeMismatch);
}

TEST(MailboxRequest, BodyLimitIsInclusive)
{
    MailboxRequest request;
    for (uint64_t id = 1; id <= 50; ++id)
        request.mailboxVersions.emplace_back(id, Version({1, 2, 3}));
    // The unlimited length serves as the limit: exactly that many bytes pass, and one fewer is
    // refused.
    const size_t length = WriteMailboxRequest(request).Ref().SizeInUnits();
    EXPECT_EQ(WriteMailboxRequest(request, length).Ref().SizeInUnits(), length);
    // Caught by hand because the text of the exception is checked too, not just its type.
    try {
        WriteMailboxRequest(request, length - 1);
        FAIL() << "one byte over the limit was written";
    } catch (const HTTPBodySizeLimitReached& e) {
        EXPECT_EQ(Str(e.uwhat()),
                  "The request cannot be fulfilled because the maximum size for the HTTP body has been reached.");
    }
}
