// Site tags, the kinds of site a gather URL names, and the sister URLs built from it.

#include <gtest/gtest.h>

#include <string>

#include "GatherTestSupport.h"
#include "core/NotANumeral.h"
#include "core/NumeralTooLarge.h"
#include "gather/GatherURLInfo.h"
#include "gather/SiteTags.h"

using namespace gathertest;

namespace {

std::string Text(const URL& url) { return Str(url.UTextWithFragment()); }

struct KindCase {
    const char* url;
    const char* tag;
    bool action, mailbox, operatorSite, custom, external;
};

}  // namespace

TEST(SiteTags, KindsOfGatherURLs)
{
    const KindCase cases[] = {
        {"http://r.example.test:52311/cgi-bin/kivgather.exe/actionsite", "actionsite", true, false, false, false, false},
        {"http://r.example.test:52311/cgi-bin/kivgather.exe/ActionSite", "ActionSite", false, false, false, false, true},
        {"http://r.example.test/cgi-bin/kivgather.exe/mailboxsite12", "mailboxsite12", false, true, false, false, false},
        {"http://r.example.test/cgi-bin/kivgather.exe/opsite07", "opsite07", false, false, true, false, false},
        {"http://r.example.test/cgi-bin/kivgather.exe/opsite", "opsite", false, false, true, false, false},
        {"http://r.example.test/g/CustomSite_", "CustomSite_", false, false, false, true, false},
        {"http://r.example.test/g/CustomSite_Patches", "CustomSite_Patches", false, false, false, true, false},
        {"http://r.example.test/g/Updates%20Site", "Updates%20Site", false, false, false, false, true},
        {"http://r.example.test/g/actionsite?x=1", "actionsite", true, false, false, false, false},
        {"actionsite", "actionsite", true, false, false, false, false},
        {"http://r.example.test/g/actionsite/", "", false, false, false, false, false},
        {"http://r.example.test/", "", false, false, false, false, false},
        {"http://r.example.test", "", false, false, false, false, false},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.url);
        const GatherURLInfo info(Ref(c.url));
        EXPECT_EQ(Str(info.SiteTag()), c.tag);
        EXPECT_EQ(info.IsActionSite(), c.action);
        EXPECT_EQ(info.IsMailboxSite(), c.mailbox);
        EXPECT_EQ(info.IsOperatorSite(), c.operatorSite);
        EXPECT_EQ(info.IsCustomSite(), c.custom);
        EXPECT_EQ(info.IsExternalSite(), c.external);
    }
}

TEST(SiteTags, NumbersReadBackOrThrow)
{
    EXPECT_EQ(Str(ActionSiteTag()), "actionsite");
    EXPECT_EQ(Str(OperatorSiteTag(7)), "opsite7");
    EXPECT_EQ(Str(MailboxSiteTag(18446744073709551615ull)), "mailboxsite18446744073709551615");

    EXPECT_EQ(OperatorSiteNumber(U8("opsite07")), 7u);
    EXPECT_THROW(OperatorSiteNumber(U8("opsite")), NotANumeral);
    EXPECT_THROW(OperatorSiteNumber(U8("opsite4294967296")), NumeralTooLarge);
    EXPECT_THROW(OperatorSiteNumber(U8("opsite7a")), NotANumeral);

    // Mailbox numbers are computer IDs: every 64-bit ID the tag maker writes reads back.
    EXPECT_EQ(MailboxSiteNumber(U8("mailboxsite4294967296")), 4294967296ull);
    EXPECT_EQ(MailboxSiteNumber(MailboxSiteTag(18446744073709551615ull)), 18446744073709551615ull);
    EXPECT_THROW(MailboxSiteNumber(U8("mailboxsite18446744073709551616")), NumeralTooLarge);
    EXPECT_THROW(MailboxSiteNumber(U8("mailboxsite")), NotANumeral);

    const GatherURLInfo mailbox(U8("http://r.example.test/g/mailboxsite18446744073709551615"));
    EXPECT_EQ(mailbox.MailboxSiteNumber(), 18446744073709551615ull);
    const GatherURLInfo op(U8("http://r.example.test/g/opsite12"));
    EXPECT_EQ(op.OperatorSiteNumber(), 12u);
}

TEST(SiteTags, ValidSiteTag)
{
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", false},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"_", false},
        {"CustomSite_x", false},
        {"Site-9", true},
        {"a b", false},
        {"caf\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValidSiteTag(ConstData(c.text.data(), c.text.size())), c.valid);
    }
}

TEST(SiteTags, SisterURLsKeepSchemeAuthorityAndPathButNotTheQuery)
{
    const URL site(U8("http://user@r.example.test:52311/a/b/opsite3?x=1#f"));
    EXPECT_EQ(Text(GatherURLInfo(site).BuildActionSiteURL()), "http://user@r.example.test:52311/a/b/actionsite");
    EXPECT_EQ(Text(BuildMailboxSiteGatherURL(site, 12345)), "http://user@r.example.test:52311/a/b/mailboxsite12345");
    EXPECT_EQ(Text(BuildOperatorGatherURL(URL(U8("http://r.example.test/g/actionsite")), 9)),
              "http://r.example.test/g/opsite9");
    // A tag of another form is encoded like any path component.
    EXPECT_EQ(Text(GatherURLInfo(site).BuildSisterURL(U8("a b"))), "http://user@r.example.test:52311/a/b/a%20b");
    // No path: the tag is the only component.
    EXPECT_EQ(Text(GatherURLInfo(U8("http://r.example.test")).BuildActionSiteURL()), "http://r.example.test/actionsite");
}
