/*
 * Feeds header fields into a MastheadHeaderSetMaker and checks the values that end up in the
 * MastheadHeaderSet it fills. Read binds a maker to a fresh set, resets it, passes the fields
 * through Feed in their given order and returns the set. That order matters where a header
 * repeats, as the version and omit-site tests show. The expectations cover defaults, length
 * limits, number and duration parsing, and lists.
 */
#include "site/MastheadHeaderSetMaker.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text/time/ParsingFailure.h"

namespace {

// Copies by explicit length, so the text needs no terminating zero, and gives gtest a type it can
// compare and print.
std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

// Feeds (name, value) fields as the message parser does, names already lower-cased.
void Feed(MastheadHeaderSetMaker& maker, const std::vector<std::pair<std::string, std::string>>& fields)
{
    for (const auto& [name, value] : fields) {
        // StartField picks the receiver for the named header, and the value then goes through
        // Start, Receive and ReceiveEnd before the next field begins. An unknown name gets a
        // receiver too, so its value can be sent in the same way and has no effect on the values
        // checked.
        DataReceiver& r = maker.StartField(0, ConstData(name.data(), name.size()));
        r.Start();
        r.Receive(ConstData(value.data(), value.size()));
        r.ReceiveEnd();
    }
}

MastheadHeaderSet Read(const std::vector<std::pair<std::string, std::string>>& fields)
{
    GuardReceiverBase guard;
    MastheadHeaderSetMaker maker(guard);
    MastheadHeaderSet set;
    // The 2 is the expected version, which the defaults test reads back from expectedVersion and
    // against which the version header is compared. Reset comes before the first field.
    maker(set, 2).Reset();
    Feed(maker, fields);
    return set;
}

// In microseconds, 86,400,000,000 in all, which does not fit in 32 bits; hence the LL.
const int64_t day = 86400LL * 1000000;

}  // namespace

TEST(MastheadHeaderSet, FieldsAndDefaults)
{
    const MastheadHeaderSet empty = Read({});
    EXPECT_EQ(empty.updatePeriod.Microseconds(), day);
    EXPECT_EQ(empty.serialNumber, 0u);
    EXPECT_EQ(empty.versionComparison, VersionComparison::none);
    EXPECT_EQ(empty.expectedVersion, 2u);

    // Several values here are deliberately out of shape: a site name of 300 characters, a serial
    // number with a blank inside, an id ending in a letter, and 4294967296, which is 2^32 and so
    // one more than a 32-bit unsigned number can hold.
    const MastheadHeaderSet set = Read({
        {"x-cadrel-site-name", std::string(300, 'n')},
        {"x-kiv-minimum-supported-client-level", "9.1.2.3456"},
        {"x-cadrel-site-gather-url", "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite"},
        {"x-cadrel-site-serial-number", "12 34"},
        {"x-cadrel-site-unique-site-id", "12a"},
        {"x-kiv-require-fips-cryptography", "4294967296"},
        {"x-kiv-require-tls12", "1"},
        {"x-relevant-when", "true"},
        {"x-kiv-tls-ciphers", "HIGH:!aNULL"},
        {"x-kiv-client-certificate-max-validity", "30 days"},
        {"x-kiv-client-certificate-refresh-before", "01:00:00"},
        {"x-unknown-header", "ignored"},
    });
    EXPECT_EQ(Str(MastheadHeaderSet::Text(set.siteName)), std::string(256, 'n'));
    EXPECT_EQ(Str(MastheadHeaderSet::Text(set.minimumSupportedClientLevel)), "9.1.2.34");
    EXPECT_EQ(Str(MastheadHeaderSet::Text(set.gatherURL)),
              "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite");
    // A blank between digits is skipped, giving 1234, while the letter in "12a" makes the whole
    // number 0 and does not leave 12.
    EXPECT_EQ(set.serialNumber, 1234u);
    EXPECT_EQ(set.uniqueSiteID, 0u);
    EXPECT_EQ(set.requireFIPSCryptography, 0u);
    EXPECT_EQ(set.requireTLS12, 1u);
    EXPECT_EQ(Str(set.relevance.Ref()), "true");
    EXPECT_EQ(Str(set.tlsCiphers.Ref()), "HIGH:!aNULL");
    EXPECT_EQ(set.clientCertificateMaxValidity.Microseconds(), 30 * day);
    EXPECT_EQ(set.clientCertificateRefreshBefore.Microseconds(), 3600LL * 1000000);
    // A bad duration throws, unlike a bad number, which reads as 0.
    EXPECT_THROW(Read({{"x-kiv-client-certificate-max-validity", "soon"}}), ParsingFailure);
}

TEST(MastheadHeaderSet, UpdatePeriodWords)
{
    // Words match in any case. "fortnight" is not a known word and leaves the default of one day,
    // and a month counts as 30 days, so "two months" is 60.
    const std::pair<const char*, int64_t> cases[] = {
        {"day", day},          {"Two Weeks", 14 * day}, {"fortnight", day},         {"fifteen minutes", 900000000},
        {"HALF HOUR", 1800000000}, {"two months", 60 * day}, {"month", 30 * day}, {"eight hours", 28800000000}};
    for (const auto& [word, period] : cases)
        EXPECT_EQ(Read({{"x-cadrel-site-update-frequency", word}}).updatePeriod.Microseconds(), period) << word;
}

TEST(MastheadHeaderSet, VersionComparison)
{
    // The expected version is 2. When the header repeats, a match wins over an earlier "newer" (3
    // then 2), but an older value does not replace it (3 then 1). A value that is no number leaves
    // none.
    const std::pair<std::vector<std::string>, VersionComparison> cases[] = {
        {{"2"}, VersionComparison::expected}, {{"1"}, VersionComparison::older},  {{"3"}, VersionComparison::newer},
        {{"3", "1"}, VersionComparison::newer}, {{"3", "2"}, VersionComparison::expected},
        {{"x"}, VersionComparison::none}};
    for (const auto& [values, expected] : cases) {
        std::vector<std::pair<std::string, std::string>> fields;
        for (const std::string& v : values)
            fields.emplace_back("x-cadrel-site-masthead-version", v);
        EXPECT_EQ(Read(fields).versionComparison, expected) << values.back();
    }
}

TEST(MastheadHeaderSet, OmitSitesAndHashLists)
{
    const MastheadHeaderSet set = Read({{"x-kiv-action-lock-omit-site", "A"},
                                        {"x-kiv-action-lock-omit-site", "B"},
                                        {"x-kiv-action-lock-omit-site", "C"},
                                        {"x-cadrel-site-download-hash-algorithms", "  sha384 ; sha256  "},
                                        {"x-cadrel-site-signature-hash-algorithms", "sha256; SHA1"}});
    EXPECT_EQ(set.GetOmitCount(), 3u);
    // Asked twice on purpose: counting must not change the result.
    EXPECT_EQ(set.GetOmitCount(), 3u);
    EXPECT_EQ(Str(set.GetOmit(0)), "A");
    EXPECT_EQ(Str(set.GetOmit(2)), "C");

    // The list is split at semicolons, the blanks around the names are dropped and the order is
    // kept.
    const HashAlgorithms& download = set.GetDownloadHashAlgorithmList();
    ASSERT_EQ(download.size(), 2u);
    EXPECT_EQ(Str(download[0].Ref()), "sha384");
    EXPECT_EQ(Str(download[1].Ref()), "sha256");
    EXPECT_TRUE(set.DisableSHA1Downloads());
    EXPECT_TRUE(set.DisableSHA1Signatures());  // "SHA1" in capitals is not "sha1"

    // Without the header a list of two names applies, sha256 first, and SHA-1 downloads stay
    // enabled.
    const MastheadHeaderSet none = Read({});
    ASSERT_EQ(none.GetSignatureHashAlgorithmList().size(), 2u);
    EXPECT_EQ(Str(none.GetSignatureHashAlgorithmList()[0].Ref()), "sha256");
    EXPECT_FALSE(none.DisableSHA1Downloads());
}
