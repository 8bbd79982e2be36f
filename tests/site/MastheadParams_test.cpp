/*
 * Checks how GetMastheadParameters turns a filled MastheadHeaderSet into the numbers, flags and
 * texts of MastheadParams. Params runs the fields through a MastheadHeaderSetMaker first, so
 * header parsing and conversion are tested together. One test fixes the result without headers,
 * and the other goes through single headers by table and then through several at once. Parameters
 * made from an empty header set differ in places from a default-constructed MastheadParams, and
 * both are pinned down.
 */
#include "site/MastheadParams.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "site/MastheadHeaderSetMaker.h"

namespace {

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

MastheadParams Params(const std::vector<std::pair<std::string, std::string>>& fields)
{
    GuardReceiverBase guard;
    MastheadHeaderSetMaker maker(guard);
    MastheadHeaderSet set;
    // Binding and Reset come before the fields; the conversion at the end sees the set after the
    // last ReceiveEnd.
    maker(set, 2).Reset();
    for (const auto& [name, value] : fields) {
        DataReceiver& r = maker.StartField(0, ConstData(name.data(), name.size()));
        r.Start();
        r.Receive(ConstData(value.data(), value.size()));
        r.ReceiveEnd();
    }
    return GetMastheadParameters(set);
}

}  // namespace

TEST(MastheadParams, WithoutHeaders)
{
    const MastheadParams p = Params({});
    EXPECT_EQ(p.Port, 52311u);
    // The interval is a code and not a length of time: 5 stands for the default period of one day,
    // as the table's unknown word shows.
    EXPECT_EQ(p.GatherInterval, 5u);
    EXPECT_EQ(p.ActionLockController, 0u);
    EXPECT_EQ(p.ActionLockInitialState, 1u);
    EXPECT_EQ(p.ActionLockInitialDuration, 0u);
    EXPECT_TRUE(p.ActionLockOmitSite.Ref().IsEmpty());
    // One check for five flags, so a failure does not tell which of them was set.
    EXPECT_FALSE(p.ArchiveAllowUTF8 || p.RequireFIPSCryptography || p.DisableSHA1Signatures ||
                 p.DisableSHA1Downloads || p.RequireTLS12);
    EXPECT_EQ(Str(p.ReportCharset.Ref()), "utf-8");
    EXPECT_EQ(p.YwfCharset.Ref(), MastheadParams().YwfCharset.Ref());
    // No header gives a validity of 0, whereas a default-constructed MastheadParams has 398 days.
    // The initial lock state differs likewise: 1 from an empty header set, 2 by default
    // construction.
    EXPECT_EQ(p.ClientCertificateMaxValidity.Microseconds(), 0);
    EXPECT_EQ(MastheadParams().ClientCertificateMaxValidity.Microseconds(), 398LL * 86400 * 1000000);
    EXPECT_EQ(MastheadParams().ActionLockInitialState, 2u);
}

TEST(MastheadParams, Table)
{
    // Each row feeds its own fields and compares one member through a pointer to member, so a
    // header that sets two parameters needs two rows. The lock controller's words are
    // case-sensitive: "client" gives 1, but "Client" falls back to the default 0. The initial lock
    // takes "ON" and "Off", or a number of seconds that becomes whole minutes: 7200 / 60 = 120,
    // and 90 / 60 = 1 with the rest dropped. "soon" is neither and leaves duration 0 and state 1,
    // as without the header.
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        uint32_t MastheadParams::*field;
        uint32_t expected;
        const char* what;
    } cases[] = {
        {{{"x-cadrel-site-gather-url", "http://relay.example.test:8080/cgi-bin/kivgather.exe/a"}}, &MastheadParams::Port, 8080, "port"},
        {{{"x-cadrel-site-gather-url", "http://relay.example.test/cgi-bin/kivgather.exe/a"}}, &MastheadParams::Port, 52311, "no port"},
        {{{"x-cadrel-site-update-frequency", "TWO WEEKS"}}, &MastheadParams::GatherInterval, 8, "two weeks"},
        {{{"x-cadrel-site-update-frequency", "fifteen minutes"}}, &MastheadParams::GatherInterval, 0, "fifteen minutes"},
        {{{"x-cadrel-site-update-frequency", "fortnight"}}, &MastheadParams::GatherInterval, 5, "unknown word"},
        {{{"x-kiv-action-lock-controller", "Client"}}, &MastheadParams::ActionLockController, 0, "Client"},
        {{{"x-kiv-action-lock-controller", "client"}}, &MastheadParams::ActionLockController, 1, "client"},
        {{{"x-kiv-action-lock-controller", "nobody"}}, &MastheadParams::ActionLockController, 2, "nobody"},
        {{{"x-kiv-action-lock-initial", "ON"}}, &MastheadParams::ActionLockInitialState, 0, "ON"},
        {{{"x-kiv-action-lock-initial", "ON"}}, &MastheadParams::ActionLockInitialDuration, 5, "ON duration"},
        {{{"x-kiv-action-lock-initial", "Off"}}, &MastheadParams::ActionLockInitialState, 2, "Off"},
        {{{"x-kiv-action-lock-initial", "7200"}}, &MastheadParams::ActionLockInitialDuration, 120, "7200"},
        {{{"x-kiv-action-lock-initial", "90"}}, &MastheadParams::ActionLockInitialDuration, 1, "90"},
        {{{"x-kiv-action-lock-initial", "soon"}}, &MastheadParams::ActionLockInitialDuration, 0, "soon"},
        {{{"x-kiv-action-lock-initial", "soon"}}, &MastheadParams::ActionLockInitialState, 1, "soon state"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Params(c.fields).*(c.field), c.expected) << c.what;

    // A single omit-site header leaves the parameter empty, and with A and B it holds B.
    EXPECT_TRUE(Params({{"x-kiv-action-lock-omit-site", "A"}}).ActionLockOmitSite.Ref().IsEmpty());
    EXPECT_EQ(Str(Params({{"x-kiv-action-lock-omit-site", "A"}, {"x-kiv-action-lock-omit-site", "B"}})
                      .ActionLockOmitSite.Ref()),
              "B");
    // A flag is set by a number other than 0, so "2" requires TLS 1.2 as well. The signature list
    // names sha256 without sha1, which disables SHA-1 for signatures; the download list has no
    // header here, so its flag stays off.
    const MastheadParams p = Params({{"x-kiv-require-fips-cryptography", "1"},
                                     {"x-kiv-require-tls12", "2"},
                                     {"x-kiv-archive-allow-utf-8", "1"},
                                     {"x-cadrel-site-signature-hash-algorithms", "sha256"},
                                     {"x-kiv-report-charset", "iso-8859-1"},
                                     {"x-kiv-minimum-supported-relay-level", "9.5.1.2"},
                                     {"x-kiv-tls-ciphers", "HIGH"},
                                     {"x-kiv-client-certificate-max-validity", "30 days"}});
    EXPECT_TRUE(p.RequireFIPSCryptography && p.RequireTLS12 && p.ArchiveAllowUTF8 && p.DisableSHA1Signatures);
    EXPECT_FALSE(p.DisableSHA1Downloads);
    EXPECT_EQ(Str(p.ReportCharset.Ref()), "iso-8859-1");
    EXPECT_EQ(Str(p.MinimumSupportedRelayLevel.Ref()), "9.5.1.2");
    EXPECT_EQ(Str(p.TLSCiphers.Ref()), "HIGH");
    EXPECT_EQ(p.ClientCertificateMaxValidity.Microseconds(), 30LL * 86400 * 1000000);

    // Equality takes the cipher text's case into account, so "HIGH" and "high" make two sets of
    // parameters differ.
    MastheadParams a, b;
    b.TLSCiphers = U8("high");
    a.TLSCiphers = U8("HIGH");
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(MastheadParams() == MastheadParams());
}
