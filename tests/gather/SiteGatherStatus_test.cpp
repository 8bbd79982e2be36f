// One site's gather status: its moves, its keys, its "SiteStatus" element, and the stored gather state
// document read back from a real file.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "GatherTestSupport.h"
#include "core/LineFlattener.h"
#include "core/StringReceiver.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "formats/XMLTreeParserPL.h"
#include "formats/XMLWriterPL.h"
#include "gather/GatherClock.h"
#include "gather/GatherStateXml.h"
#include "gather/SiteGatherStatus.h"
#include "text/time/TimeText.h"

using namespace gathertest;

namespace {

// The time TestClock hands out, in microseconds since 1970. Tests assign it between calls so that
// the stamps of different moves can be told apart.
Instant g_now(0);
Instant TestClock() { return g_now; }

// Fills parts from the front and leaves the rest as ManyVersion's constructor set them. No bound
// is checked, so the list must fit the parts array.
ManyVersion Parts(std::initializer_list<uint32_t> parts)
{
    ManyVersion v;
    uint32_t i = 0;
    for (uint32_t p : parts) v.parts[i++] = p;
    return v;
}

// The site id is fixed, because the tests tell gathers apart by key alone.
SiteGatherParams Request(const VersionOrCRC& key)
{
    SiteGatherParams params;
    params.siteID = 5;
    params.expectedVersionOrCRC = key;
    return params;
}

// Wraps the status in a whole document, since the SiteStatus element is written as a child of a
// root. The bytes are complete only after EndDocument, which ends the root element.
std::string Element(const SiteGatherStatus& status, uint32_t siteID)
{
    std::string bytes;
    StringReceiver receiver(bytes);
    LineFlattener lines(LineFlattener::crlf, receiver);
    XMLWriterPL writer(lines, XMLWriterPL::Indented);
    writer.BeginDocument(U8("GatherStatus"), U8(""));
    status.WriteXML(writer, siteID);
    writer.EndDocument();
    return bytes;
}

// Here the element is itself the document's root, so Root() goes straight to LoadFromXML; text
// made by Element() needs the root's first child instead.
std::pair<uint32_t, SiteGatherStatus> Load(const std::string& element)
{
    XMLTreeParserPL parser;
    parser.Parse(Ref(element));
    return SiteGatherStatus::LoadFromXML(*parser.Root());
}

// Instant 0 as stored text. A status whose lastRequestedTime was not set is written with it, and
// the reading tests use it wherever the required attribute needs some valid time.
const char kEpochText[] = "Thu, 01 Jan 1970 00:00:00 +0000";

class SiteStatusTest : public GatherTest {
protected:
    static void SetUpTestSuite()
    {
        InitializeOpenSSL(false);
        InstallCryptoServices();
    }
    void SetUp() override
    {
        GatherTest::SetUp();
        // Reset before each test, as the variable outlives the fixture and the test before may
        // have moved it.
        g_now = Instant(1000000);
        previous = SetGatherClock(&TestClock);
    }
    void TearDown() override
    {
        // The clock is set for the whole process, so without this, tests outside the fixture would
        // go on reading g_now.
        SetGatherClock(previous);
        GatherTest::TearDown();
    }
    GatherClockFunction previous = nullptr;
};

}  // namespace

TEST(VersionOrCRC, OrderAndEquality)
{
    // Listed in ascending order, so comparing indexes gives the expected answer for all 25 pairs.
    // The kind outranks the number: Version(5) sorts before ManyVersionCRC(0), and the unset key
    // before both kinds.
    const VersionOrCRC ordered[] = {VersionOrCRC(), VersionOrCRC::Version(0), VersionOrCRC::Version(5),
                                    VersionOrCRC::ManyVersionCRC(0), VersionOrCRC::ManyVersionCRC(1)};
    for (size_t i = 0; i < 5; ++i)
        for (size_t j = 0; j < 5; ++j) {
            SCOPED_TRACE(std::to_string(i) + " " + std::to_string(j));
            EXPECT_EQ(ordered[i] < ordered[j], i < j);
            EXPECT_EQ(ordered[i] == ordered[j], i == j);
        }
    // An unset key can be compared, as above, but it has neither a number nor a kind to ask for.
    EXPECT_THROW(VersionOrCRC().Value(), InvalidVersionORCRCUsed);
    EXPECT_THROW(VersionOrCRC().IsCRC(), InvalidVersionORCRCUsed);
    EXPECT_TRUE(VersionOrCRC::ManyVersionCRC(3).IsCRC());
}

TEST_F(SiteStatusTest, PendingCompleteAndFailedSequences)
{
    SiteGatherStatus status;
    EXPECT_EQ(status.CurrentStatus(), SiteGatherStatus::GatherPending);  // nothing recorded yet

    const VersionOrCRC v8 = VersionOrCRC::Version(8), v9 = VersionOrCRC::Version(9);
    status.Start(Request(v8));
    // Two gathers now run under different keys. Failing 8 below ends just that one, so the status
    // has to stay pending until 9 ends too.
    status.Start(Request(v9));
    EXPECT_TRUE(status.CurrentlyGathering(v8));
    status.Failed(U8("parent said no"), v8);
    EXPECT_EQ(status.CurrentStatus(), SiteGatherStatus::GatherPending);  // 9 is still under way
    EXPECT_EQ(status.GetMirrorStatus().status, GatherMirrorStatus::GatherInProgress);
    EXPECT_EQ(Str(status.GetMirrorStatus().message.Ref()), "Gather in progress.");

    g_now = Instant(2000000);
    // The trailing zero part must not matter: the CRC expected below is that of {2, 7}.
    status.Complete(9, Parts({2, 7, 0}), v9, FileLocation(U8("/d/x")));
    EXPECT_EQ(status.CurrentStatus(), SiteGatherStatus::GatherComplete);
    // Complete leaves no message, whereas CompleteSameVersion further down keeps the old one.
    EXPECT_TRUE(status.message.Ref().IsEmpty());
    EXPECT_EQ(status.committedVersion, 9u);
    EXPECT_EQ(status.expectedVersion, 9u);
    EXPECT_EQ(status.committedManyVersionCRC, CRC(Parts({2, 7})));
    EXPECT_EQ(status.expectedManyVersionCRC, status.committedManyVersionCRC);
    EXPECT_EQ(status.completedTime.Microseconds(), 2000000);

    // A failure after that, then the same version confirmed: the old text stays, the site is available.
    status.Start(Request(v8));
    g_now = Instant(3000000);
    status.Failed(U8("broken"), v8);
    EXPECT_EQ(status.CurrentStatus(), SiteGatherStatus::GatherError);
    EXPECT_EQ(status.failedTime.Microseconds(), 3000000);
    GatherMirrorStatus mirror = status.GetMirrorStatus();
    EXPECT_EQ(mirror.status, GatherMirrorStatus::GatherFailed);
    EXPECT_EQ(Str(mirror.message.Ref()), "broken");
    EXPECT_EQ(mirror.statusTime.Microseconds(), 3000000);

    status.Start(Request(v9));
    g_now = Instant(4000000);
    // Set by hand to a value other than the clock's, to show that the mirror status carries it
    // separately from statusTime.
    status.lastRequestedTime = Instant(3500000);
    status.CompleteSameVersion(v9);
    mirror = status.GetMirrorStatus();
    EXPECT_EQ(mirror.status, GatherMirrorStatus::SiteAvailable);
    // The mirror's text follows the state and not the stored message, which still says "broken".
    EXPECT_EQ(Str(mirror.message.Ref()), "Site available.");
    EXPECT_EQ(Str(status.message.Ref()), "broken");
    // Still the version committed before the failure: neither Failed nor CompleteSameVersion
    // changes it.
    EXPECT_EQ(mirror.version, 9u);
    EXPECT_EQ(mirror.statusTime.Microseconds(), 4000000);
    EXPECT_EQ(mirror.lastRequestedTime.Microseconds(), 3500000);

    status.SetExpectedVersion(12);
    EXPECT_EQ(status.expectedVersion, 12u);
    EXPECT_EQ(status.expectedVersionTime.Microseconds(), 4000000);
    // Replaces the many-version and its CRC but keeps the committed version and location. The
    // expected version falls back from 12 to the committed 9.
    status.UpdateManyVersion(Parts({3}));
    EXPECT_EQ(status.committedVersion, 9u);
    EXPECT_EQ(status.expectedVersion, 9u);
    EXPECT_EQ(Str(status.committedLocation.PathRef()), "/d/x");
    EXPECT_EQ(status.committedManyVersionCRC, CRC(Parts({3})));
}

TEST_F(SiteStatusTest, TheSiteStatusElement)
{
    SiteGatherStatus status;
    status.Complete(31, Parts({2, 7}), VersionOrCRC(), FileLocation(U8("/d/x")));
    // The completion time is not written, nor is ExpectedVersion, which equals CommittedVersion
    // here; a reader that finds no ExpectedVersion takes the committed one.
    EXPECT_EQ(Element(status, 5),
              "<?xml version=\"1.0\"?>\r\n<GatherStatus>\r\n\t<SiteStatus SiteID=\"5\" CommittedLocation=\"/d/x\" "
              "CommittedVersion=\"31\" CommittedManyVersion=\"2,7\" Status=\"GatherComplete\" LastRequestedTime=\"" +
                  std::string(kEpochText) + "\"></SiteStatus>\r\n</GatherStatus>");

    // A status written while a gather ran reads back as failed, with its text kept.
    SiteGatherStatus running;
    // The markup characters check that text is escaped on writing and restored on reading.
    running.Failed(U8("old & <text>"), VersionOrCRC());
    running.Start(Request(VersionOrCRC::Version(3)));
    // One day after 1970, in whole seconds because the stored text has no fractions. The LL
    // matters: 86,400,000,000 does not fit a 32-bit int.
    running.lastRequestedTime = Instant(86400LL * 1000000);
    XMLTreeParserPL parser;
    parser.Parse(Ref(Element(running, 6)));
    const auto loaded = SiteGatherStatus::LoadFromXML(parser.Root()->GetElementList().front());
    EXPECT_EQ(loaded.first, 6u);
    EXPECT_EQ(loaded.second.status, SiteGatherStatus::GatherError);
    EXPECT_EQ(Str(loaded.second.message.Ref()),
              "old & <text> (Relay/RootServer shutdown while in GatherPending state.)");
    EXPECT_EQ(loaded.second.lastRequestedTime.Microseconds(), 86400LL * 1000000);
    // The keys of running gathers are not restored, so a loaded status does not count as pending
    // for a gather that died with the old process.
    EXPECT_TRUE(loaded.second.pending.empty());
}

TEST_F(SiteStatusTest, ReadingOneElement)
{
    const std::string time = std::string(" LastRequestedTime=\"") + kEpochText + "\"";
    // Status names are matched by exact case, and the note is appended after a space even to empty
    // text. GatherComplete drops its text. Numbers that do not parse read as 0, as does the id
    // 4294967296, one above the uint32_t maximum, while the rest of that element still loads.
    const struct {
        std::string attributes;
        std::string text;
        uint32_t id;
        SiteGatherStatus::GatherStatus status;
        std::string message;
        // Without ExpectedVersion the committed one stands in (4 gives 4, 7 gives 7); when present
        // it wins, as with 4 and 9.
        uint32_t committed, expected;
    } cases[] = {
        {"SiteID=\"5\" Status=\"GatherComplete\" CommittedVersion=\"4\"" + time, "x", 5,
         SiteGatherStatus::GatherComplete, "", 4, 4},
        {"SiteID=\"5\" Status=\"gathercomplete\"" + time, "x", 5, SiteGatherStatus::GatherError,
         "x (Unrecognized gather state treated as GatherError.)", 0, 0},
        {"SiteID=\"5\"" + time, "", 5, SiteGatherStatus::GatherError,
         " (Unrecognized gather state treated as GatherError.)", 0, 0},
        {"SiteID=\"5\" Status=\"GatherPending\"" + time, "was running", 5, SiteGatherStatus::GatherError,
         "was running (Relay/RootServer shutdown while in GatherPending state.)", 0, 0},
        {"SiteID=\"5\" Status=\"GatherError\" CommittedVersion=\"4\" ExpectedVersion=\"9\"" + time, "bad", 5,
         SiteGatherStatus::GatherError, "bad", 4, 9},
        {"SiteID=\"x\" Status=\"GatherError\" CommittedVersion=\"y\" ExpectedVersion=\"z\"" + time, "", 0,
         SiteGatherStatus::GatherError, "", 0, 0},
        {"SiteID=\"4294967296\" Status=\"GatherError\" CommittedVersion=\"7\"" + time, "", 0,
         SiteGatherStatus::GatherError, "", 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        const auto loaded = Load("<SiteStatus " + c.attributes + ">" + c.text + "</SiteStatus>");
        EXPECT_EQ(loaded.first, c.id);
        EXPECT_EQ(loaded.second.status, c.status);
        EXPECT_EQ(Str(loaded.second.message.Ref()), c.message);
        EXPECT_EQ(loaded.second.committedVersion, c.committed);
        EXPECT_EQ(loaded.second.expectedVersion, c.expected);
        // INT64_MIN marks a time that is not known, even where the element gave an
        // ExpectedVersion.
        EXPECT_EQ(loaded.second.expectedVersionTime.Microseconds(), INT64_MIN);
    }
    const auto many = Load("<SiteStatus SiteID=\"1\" CommittedManyVersion=\"2,7\"" + time + "/>");
    EXPECT_EQ(many.second.committedManyVersionCRC, CRC(Parts({2, 7})));
    EXPECT_EQ(many.second.expectedManyVersionCRC, CRC(Parts({2, 7})));

    // LastRequestedTime is the strict attribute: missing or unreadable, it throws, unlike the bad
    // numbers and status names above.
    EXPECT_ANY_THROW(Load("<SiteStatus SiteID=\"1\" Status=\"GatherComplete\"/>"));
    EXPECT_ANY_THROW(Load("<SiteStatus SiteID=\"1\" LastRequestedTime=\"yesterday-ish\"/>"));
}

TEST_F(SiteStatusTest, TheStoredDocument)
{
    const std::string path = Root() + "/GatherState.xml";
    const FileLocation file(Ref(path));
    std::map<uint32_t, SiteGatherStatus> sites;
    // A leftover entry, to show that a missing file empties the map. The nonzero epoch below
    // likewise shows that it is left alone.
    sites[99] = SiteGatherStatus();
    TimeObject epoch(Instant(5000000), TimeZone::GMT());
    {
        CapturedLog log;
        LoadGatherStateXmlFromDisk(file, sites, epoch);
        EXPECT_EQ(log.Count("debug: No GatherState XML file found.  Starting with no state."), 1u);
    }
    EXPECT_TRUE(sites.empty());
    EXPECT_EQ(Instant(epoch).Microseconds(), 5000000);  // unchanged

    const std::string element1 = std::string("<SiteStatus SiteID=\"1\" Status=\"GatherComplete\" LastRequestedTime=\"") +
                                 kEpochText + "\"></SiteStatus>";
    const std::string element2 = std::string("<SiteStatus SiteID=\"2\" Status=\"GatherError\" LastRequestedTime=\"") +
                                 kEpochText + "\">no</SiteStatus>";
    // A byte order mark, a declaration and a lower-case root name are all accepted.
    WriteFile(path, "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<gatherstatus ActionSiteEpoch=\"Tue, 15 Dec 2026 "
                    "02:56:11 +0000\">\r\n\t" + element1 + "\r\n\t" + element2 + "\r\n</gatherstatus>\r\n");
    LoadGatherStateXmlFromDisk(file, sites, epoch);
    // Has to stop the test on failure, since sites[1] and sites[2] below would insert missing
    // entries.
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[1].status, SiteGatherStatus::GatherComplete);
    EXPECT_EQ(Str(sites[2].message.Ref()), "no");
    // 31 is the length of the expected text; the view is cut there.
    EXPECT_EQ(Str(Ref(std::string(ConstData(TimeToText(epoch)).Chars(), 31))), "Tue, 15 Dec 2026 02:56:11 +0000");

    // Without the epoch attribute the epoch is 1970.
    WriteFile(path, "<GatherStatus>" + element1 + "</GatherStatus>");
    LoadGatherStateXmlFromDisk(file, sites, epoch);
    // Loading replaces the map instead of merging into it: site 2 from the previous document is
    // gone.
    EXPECT_EQ(sites.size(), 1u);
    EXPECT_EQ(Instant(epoch).Microseconds(), 0);

    // Broken documents throw and leave the state as it was.
    const std::string broken[] = {
        "<GatherState>" + element1 + "</GatherState>",
        "<GatherStatus>" + element1 + element1 + "</GatherStatus>",
        "<GatherStatus>" + element1,
        "no XML at all",
    };
    // In order: a wrong root name, site 1 listed twice, an unclosed root, and text without markup.
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        WriteFile(path, text);
        EXPECT_THROW(LoadGatherStateXmlFromDisk(file, sites, epoch), MalformedFile);
        EXPECT_EQ(sites.size(), 1u);
    }
    // Well-formed, but the site lacks its LastRequestedTime, so one bad element fails the whole
    // load.
    WriteFile(path, "<GatherStatus><SiteStatus SiteID=\"3\"/></GatherStatus>");
    EXPECT_ANY_THROW(LoadGatherStateXmlFromDisk(file, sites, epoch));
    // An epoch that is present but unreadable throws; only a missing one means 1970.
    WriteFile(path, "<GatherStatus ActionSiteEpoch=\"soon\"/>");
    EXPECT_ANY_THROW(LoadGatherStateXmlFromDisk(file, sites, epoch));
}
