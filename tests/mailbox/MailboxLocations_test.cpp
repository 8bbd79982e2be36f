#include <gtest/gtest.h>

#include "MailboxTestSupport.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxSiteTag.h"

using namespace mailboxtest;

TEST(MailboxLocations, DiskLayoutBelowTheBase)
{
    const std::string hex = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";
    const OpenSSLHashValue sha1 = SHA1(hex);
    const FileLocation base(U8("/srv/www/mailbox"));
    const struct {
        FileLocation location;
        std::string path;
    } cases[] = {
        {MailboxFileDirectory(base), "/srv/www/mailbox/files"},
        {MailboxFileLocation(base, sha1), "/srv/www/mailbox/files/0a/1b/" + hex},
        {DecryptedFileLocation(base, sha1), "/srv/www/mailbox/files/0a/1b/" + hex + ".decrypted"},
        {DecryptedYWFFileLocation(base, sha1), "/srv/www/mailbox/files/0a/1b/" + hex + ".decryptedYWF"},
        {MailboxCertificateDirectory(base), "/srv/www/mailbox/certificates"},
        {MailboxCertificateLocation(base, 7), "/srv/www/mailbox/certificates/7.crt"},
        {MailboxCertificateLocation(base, 4294967295u), "/srv/www/mailbox/certificates/4294967295.crt"},
        {MailboxDatabaseLocation(base), "/srv/www/mailbox/Mailboxes.db"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Str(c.location.PathRef()), c.path);
}

TEST(MailboxLocations, ParentURLsKeepOnlySchemeUserHostAndPort)
{
    const std::string hex = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";
    const URL parent(U8("https://user@relay.example.test:52311/cgi-bin/kivgather.exe/x?a=1&b=2#frag"));
    EXPECT_EQ(Str(MailboxRequestURL(parent).UTextWithFragment()), "https://user@relay.example.test:52311/mailbox-request");
    EXPECT_EQ(Str(MailboxFileURL(parent, SHA1(hex)).UTextWithFragment()),
              "https://user@relay.example.test:52311/mailbox/files/0a/1b/" + hex);
    EXPECT_EQ(Str(MailboxCertificateURL(parent, 7).UTextWithFragment()),
              "https://user@relay.example.test:52311/mailbox/certificates/7.crt");
    EXPECT_EQ(Str(MailboxFileURLPath(SHA1(hex)).UText()), "0a/1b/" + hex);
}

TEST(MailboxLocations, SiteTag)
{
    EXPECT_EQ(MailboxSiteTag(0), "mailboxsite0");
    EXPECT_EQ(MailboxSiteTag(18446744073709551615ull), "mailboxsite18446744073709551615");
}
