/*
 * Pins the names a mailbox uses on disk, in URLs and in its records. Each test feeds fixed values
 * to the location, URL, tag or record functions and compares the resulting text in full, without
 * touching a disk or a network. The same hash prefix directories, such as 0a/1b, appear in the
 * disk paths, the parent's URLs and the file attributes, so a change to that layout shows up in
 * several tests.
 */
#include <gtest/gtest.h>

#include "MailboxTestSupport.h"
#include "gather/SiteTags.h"
#include "mailbox/MailboxLocations.h"

using namespace mailboxtest;

TEST(MailboxLocations, DiskLayoutBelowTheBase)
{
    const std::string hex = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";
    const OpenSSLHashValue sha1 = SHA1(hex);
    const FileLocation base(U8("/srv/www/mailbox"));
    // The two directory levels are the first two bytes of the SHA-1 in hex, and the decrypted
    // copies sit beside their file with a suffix. Certificate 4294967295 is the largest unsigned
    // 32-bit number; a signed conversion would print -1.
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
    // Has every part a URL can carry, so the results show that path, query and fragment are
    // dropped while user and port survive.
    const URL parent(U8("https://user@relay.example.test:52311/cgi-bin/kivgather.exe/x?a=1&b=2#frag"));
    EXPECT_EQ(Str(MailboxRequestURL(parent).UTextWithFragment()), "https://user@relay.example.test:52311/mailbox-request");
    EXPECT_EQ(Str(MailboxFileURL(parent, SHA1(hex)).UTextWithFragment()),
              "https://user@relay.example.test:52311/mailbox/files/0a/1b/" + hex);
    EXPECT_EQ(Str(MailboxCertificateURL(parent, 7).UTextWithFragment()),
              "https://user@relay.example.test:52311/mailbox/certificates/7.crt");
    // The relative part alone, without host or leading slash; the HAURLNAME attribute holds the
    // same text.
    EXPECT_EQ(Str(MailboxFileURLPath(SHA1(hex)).UText()), "0a/1b/" + hex);
}

// The mailbox signs its lists for the site tag the gather layer makes: one function, seen from here.
TEST(MailboxLocations, SiteTag)
{
    EXPECT_EQ(Str(MailboxSiteTag(0).Ref()), "mailboxsite0");
    // The largest 64-bit number, which shows that the whole range of computer numbers is printed
    // unsigned and unshortened.
    EXPECT_EQ(Str(MailboxSiteTag(18446744073709551615ull).Ref()), "mailboxsite18446744073709551615");
}

TEST(MailboxRecords, FullFileConstructorWritesTheEightAttributesInOrder)
{
    const std::string sha1 = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";
    const std::string sha256 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    // A size of 0 must still give a Size line. The zone is one hour east, so 04:26:40 UTC is
    // written as 05:26:40 +0100, and of the URL only scheme, host and port reach the URL
    // attribute.
    const MailboxFile file(4, U8("policy.fxf"), SHA1(sha1),
                           MakeOpenSSLHashValueFromHex(ConstData(sha256.data(), sha256.size()), 672), 0,
                           TimeObject(Instant(1798000000LL * 1000000), TimeZone(3600)),
                           URL(U8("http://relay.example.test:52311/x?y")));
    // Flattened to one string per attribute, so a single comparison catches a missing, additional
    // or misplaced one. The order matters because lists are signed as text.
    std::vector<std::string> lines;
    for (const auto& a : file.attributes)
        lines.push_back(Str(a.name.Ref()) + ": " + Str(a.value.Ref()));
    EXPECT_EQ(lines, std::vector<std::string>({"Name: policy.fxf", "Type: FILE", "Size: 0", "SHA1: " + sha1,
                                               "HashInfo: sha256," + sha256,
                                               "URL: http://relay.example.test:52311/mailbox/files/0a/1b/" + sha1,
                                               "HAURLNAME: 0a/1b/" + sha1, "Modified: Wed, 23 Dec 2026 05:26:40 +0100"}));
    EXPECT_EQ(Str(file.name.Ref()), "policy.fxf");
    EXPECT_TRUE(MailboxFile(4, SHA1(sha1), file.attributes) == file);  // the name is no part of the record
}
