// The gather and download settings read from real settings files under KIV_ROOT, with the folders and URL
// paths derived from them.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>

#include "GatherTestSupport.h"
#include "core/IPAddressText.h"
#include "crypto/HashAlgorithmNames.h"
#include "gather/GatherOptionsManager.h"
#include "platform/TemporaryFiles.h"

using namespace gathertest;

namespace {

// A minute in microseconds, the unit TimeInterval takes: the stored 250 milliseconds further down
// read back as TimeInterval(250000).
constexpr int64_t cMinute = 60000000;

std::string Path(const FileLocation& location) { return Str(location.PathRef()); }

}  // namespace

// Downloads at once without the setting follow the descriptor limit: a thirty-second of it, at least 4 and at
// most 1024.
TEST(DefaultMaxDownloadJobsTest, AShareOfTheDescriptorLimit)
{
    // The limit belongs to the whole process, so the old one is saved here and put back at the
    // end. Otherwise later tests would run with the last case's limit.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // 64 / 32 is 2, raised to 4. 20000 / 32 is 625, used as it is. 32768 / 32 just reaches 1024,
    // and 1048576 / 32 would be 32768, cut to 1024.
    const struct {
        rlim_t soft;
        uint32_t jobs;
    } cases[] = {{64, 4}, {1024, 32}, {4096, 128}, {20000, 625}, {32768, 1024}, {1048576, 1024}};
    for (const auto& c : cases) {
        // A soft limit cannot be set above the hard one, so setrlimit would fail for such a case.
        // It is skipped, and how many cases run depends on the machine.
        if (c.soft > saved.rlim_max)
            continue;
        // Copying the saved pair leaves the hard limit as it was. An ordinary process that lowers
        // its hard limit cannot raise it again, and the restore at the end would fail.
        rlimit lower = saved;
        lower.rlim_cur = c.soft;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
        EXPECT_EQ(DefaultMaxDownloadJobs(), c.jobs) << c.soft;
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(GatherTest, DefaultsWithNoSettings)
{
    const GatherOptionsManager options;
    EXPECT_EQ(options.RetryLimit(), 5u);
    EXPECT_EQ(options.RetryInterval(), TimeInterval(10 * cMinute));
    EXPECT_EQ(options.MaxDownloadJobs(), DefaultMaxDownloadJobs());
    // 1024 MB in bytes, 1024 << 20.
    EXPECT_EQ(options.CacheLimitBytes(), 1073741824u);
    EXPECT_EQ(options.InactivityTimeout(), TimeInterval(30000000));
    EXPECT_TRUE(options.DownloadFromParent());
    EXPECT_TRUE(options.DownloadFromInternet());
    EXPECT_TRUE(options.UseURLMon());
    EXPECT_FALSE(options.UseDownloadService());
    EXPECT_EQ(Str(options.GetThrottleGroup().Ref()), "ipaddress");
    EXPECT_EQ(options.GetIndexerWaitTime(), 32u);
    EXPECT_EQ(options.GetGatherMainActiveLoopDelay(), TimeInterval(1000000));
    EXPECT_EQ(options.GetGatherMainInactiveLoopDelay(), TimeInterval(3000000));
    // In plain units these are six hours here, then a day for CacheMinAge and an hour for
    // CacheCleanInterval.
    EXPECT_EQ(options.GetUpstreamCheckPeriod(), TimeInterval(360 * cMinute));
    EXPECT_EQ(options.CacheMinAge(), TimeInterval(86400000000LL));
    EXPECT_EQ(options.CacheCleanInterval(), TimeInterval(3600000000LL));
    EXPECT_FALSE(options.GetHasHashIndex());
    EXPECT_TRUE(options.GetHashIndexPath().IsEmpty());
    EXPECT_EQ(Str(options.GetRelayUrl().UText()), "");
    EXPECT_EQ(options.GetConnectivityTestResult(), 0u);
    // With no folder stored, unpacking uses the same folder as the other temporary files.
    EXPECT_EQ(Path(options.GetUnpackLocation()), Path(TemporaryFileDirLocation()));

    // Default settings ask for no throttling of the fixed rate; the group goes with the settings regardless.
    const HTTPThrottleSettings throttle = options.ThrottleSettings();
    EXPECT_EQ(throttle.bytesPerSecond, 0u);
    EXPECT_EQ(Str(throttle.throttleGroup.Ref()), "ipaddress");
    EXPECT_FALSE(throttle.dynamic.enabled);
    EXPECT_EQ(throttle.dynamic.maxBytesPerSecond, 4294967295u);

    // The built-in web root moves under KIV_ROOT; nothing is created for the download content folder.
    EXPECT_EQ(Path(options.DownloadContentLocation()), Root() + "/var/opt/KIVRelay/wwwrootkiv/qvmirror/downloads");
    EXPECT_FALSE(Exists(Root() + "/var/opt/KIVRelay/wwwrootkiv"));
}

TEST_F(GatherTest, ValuesAreRepairedAndReadOnEveryCall)
{
    // One object serves the whole test and is built before anything is stored. The checks below
    // can pass only if the getters go back to the settings file instead of keeping what they once
    // read.
    const GatherOptionsManager options;
    // 150 is above the range, so the getter returns 100 and also writes 100 back. Reading a
    // setting can therefore change the file, which the next two checks look at.
    SetClientSetting("_KIVGather_Download_DynamicThrottlePercentage", "150");
    EXPECT_EQ(options.GetDynamicThrottlePercentage(), 100u);
    EXPECT_NE(ReadFile(RelayFile()).find("= 100\n"), std::string::npos) << ReadFile(RelayFile());
    EXPECT_EQ(ReadFile(RelayFile()).find("150"), std::string::npos);

    // Text that is not a number gives the default, 5. The hand edit near the end of this test
    // relies on that 5 standing in the file as well.
    SetClientSetting("_KIVGather_Download_RetryLimit", "abc");
    EXPECT_EQ(options.RetryLimit(), 5u);
    // A flag need not be exactly 1: 7 here and 2 for DynamicThrottleEnabled below both count as
    // true.
    SetClientSetting("_KIVGather_Download_CheckParentFlag", "7");
    EXPECT_TRUE(options.DownloadFromParent());
    SetClientSetting("_KIVGather_Download_CheckInternetFlag", "0");
    EXPECT_FALSE(options.DownloadFromInternet());
    SetClientSetting("_KIVGather_Download_HasSha1Index", "1");
    EXPECT_TRUE(options.GetHasHashIndex());  // the older key, read only while the newer is absent
    SetClientSetting("_KIVGather_Download_HasHashIndex", "0");
    EXPECT_FALSE(options.GetHasHashIndex());
    // The path has an older key too, and it is the one read here because no newer one is stored.
    SetClientSetting("_KIVGather_Download_Sha1IndexPath", Root() + "/old.idx");
    EXPECT_EQ(Path(options.GetHashIndexPath()), Root() + "/old.idx");
    SetClientSetting("_KIVGather_Download_ThrottleGroup", "Office 7");
    SetClientSetting("_KIVGather_Download_LimitBytesPerSecond", "1024");
    SetClientSetting("_KIVGather_Download_DynamicThrottleEnabled", "2");
    SetClientSetting("_KIVGather_Download_CacheLimitMB", "4095");
    // 4095 MB is 4293918720 bytes, one megabyte short of 2^32. The ull suffix matters, as 4095 <<
    // 20 does not fit in an int.
    EXPECT_EQ(options.CacheLimitBytes(), 4095ull << 20);
    const HTTPThrottleSettings throttle = options.ThrottleSettings();
    EXPECT_EQ(throttle.bytesPerSecond, 1024u);
    EXPECT_EQ(Str(throttle.throttleGroup.Ref()), "Office 7");
    EXPECT_TRUE(throttle.dynamic.enabled);
    // No percentage was stored since the 150 at the top, so this is the repaired value coming back
    // through ThrottleSettings.
    EXPECT_EQ(throttle.dynamic.percentage, 100u);

    SetTriple(true, "KIVGather", "Mirror", "ActiveLoopDelayMilliseconds", "250");
    EXPECT_EQ(options.GetGatherMainActiveLoopDelay(), TimeInterval(250000));

    // An edit of the file by hand counts at the next call.
    std::string text = ReadFile(RelayFile());
    // The search starts from the section's own heading, so that another setting's "= 5" is not the
    // one edited. If the 5 had not been written to the file, the second search could find nothing
    // and replace would throw.
    const std::size_t at = text.find("_KIVGather_Download_RetryLimit]\nvalue");
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t value = text.find("= 5", at);
    text.replace(value, 3, "= 9");
    WriteFile(RelayFile(), text);
    EXPECT_EQ(options.RetryLimit(), 9u);
}

TEST_F(GatherTest, RelayAndMirrorURLsMustBeUSAscii)
{
    const GatherOptionsManager options;
    SetClientSetting("_KIVGather_Comm_ParentRelayURL", "http://parent.example.test:52311/");
    EXPECT_EQ(Str(options.GetRelayUrl().UText()), "http://parent.example.test:52311/");
    // The bytes c3 a9 are one letter beyond ASCII in UTF-8. Storing such a value succeeds, and the
    // exception comes when the getter builds the URL, so callers must be ready for it there.
    SetClientSetting("_KIVGather_Comm_ParentRelayURL", "http://pa\xc3\xa9rent.example.test/");
    EXPECT_THROW(options.GetRelayUrl(), URLPathNonAscii);
    SetTriple(false, "Trennavar Server", "GatherService", "DownloadMirror URL", "http://m\xc3\xa9.example.test/");
    EXPECT_THROW(options.GetDownloadMirrorUrl(), URLPathNonAscii);
}

TEST_F(GatherTest, GathersAreQueuedFromThisComputerOrListedAddresses)
{
    const GatherOptionsManager options;
    // The getter is called again for each address, so the list stored halfway through the test
    // counts for the checks after it.
    const auto may = [&options](const char* address) {
        return options.MayQueueGathers(TextToIPAddress(ConstData(address, unsigned(std::strlen(address)))));
    };
    // With no list stored, the loopback address of either family may queue, while another address
    // may not.
    EXPECT_TRUE(may("127.0.0.1"));
    EXPECT_TRUE(may("::1"));
    EXPECT_FALSE(may("192.0.2.7"));
    // The list mixes commas, a semicolon and a space as separators. A word that is no address is
    // passed over and does not spoil the entries after it.
    SetClientSetting("_KIVGather_MirrorNew_CommandAddresses", "192.0.2.9, not-an-address;192.0.2.7 2001:db8::5");
    EXPECT_TRUE(may("192.0.2.7"));
    // An IPv4 address written in its IPv6-mapped form matches the plain IPv4 entry 192.0.2.9.
    EXPECT_TRUE(may("::ffff:192.0.2.9"));
    EXPECT_TRUE(may("2001:db8::5"));
    EXPECT_FALSE(may("192.0.2.8"));
    EXPECT_FALSE(may("2001:db8::6"));
}

TEST_F(GatherTest, ConnectivityTestResultIsKeptInTheRelaysFile)
{
    {
        // This manager is gone before the second one is built, so the 13 read back can have come
        // only from the file.
        GatherOptionsManager options;
        options.SetConnectivityTestResult(13);
    }
    EXPECT_NE(ReadFile(RelayFile()).find("[Software\\Tavrix\\Trennavar Server\\GatherService]\nConnectivityTestResult"),
              std::string::npos);
    const GatherOptionsManager restarted;
    EXPECT_EQ(restarted.GetConnectivityTestResult(), 13u);
}

TEST_F(GatherTest, FoldersFilesAndURLPaths)
{
    SetStoragePath();
    const GatherOptionsManager options;
    const std::string mirror = Storage() + "/Mirror Server";

    // The databases and the instruction files the relay obeys: its own user only, whatever the umask.
    EXPECT_EQ(Path(options.DownloadStateLocation()), mirror + "/config/DownloadState.db");
    EXPECT_EQ(ModeOf(mirror + "/config"), 0700u);
    // Under umask 0222 a plain mkdir with mode 0700 would leave 0500, and the relay could not
    // write to its own inbox. Finding 0700 shows that the mode does not depend on the umask. The
    // umask is process-wide, so it is put back before the checks.
    const mode_t previous = ::umask(0222);
    const std::string inbox = Path(options.GetInboxLocation());
    ::umask(previous);
    EXPECT_EQ(inbox, mirror + "/inbox");
    EXPECT_EQ(ModeOf(inbox), 0700u);
    EXPECT_EQ(Path(options.DownloadWhitelistLocation()), mirror + "/config/DownloadWhitelist.txt");
    EXPECT_EQ(Path(options.GetRevocationLocation()), mirror + "/RevocationList/RevocationList.pem");
    // Asking for the location creates the folder but not the file in it.
    EXPECT_TRUE(Exists(mirror + "/RevocationList"));
    EXPECT_FALSE(Exists(mirror + "/RevocationList/RevocationList.pem"));
    EXPECT_EQ(Path(options.GetOstrelBufferDir()), Storage() + "/OstrelData/BufferDir");
    EXPECT_TRUE(Exists(Storage() + "/OstrelData/BufferDir"));
    EXPECT_EQ(Path(options.GetGatherDBDataPath()), Storage() + "/GatherDBData");
    // Here only the path is given. Whoever uses it has to create the folder, unlike BufferDir just
    // above.
    EXPECT_FALSE(Exists(Storage() + "/GatherDBData"));

    const std::string downloads = Storage() + "/wwwrootkiv/qvmirror/downloads";
    // The progress file is named from the two numbers, 42 and 3. The URL, the absent hash and the
    // absent size leave no trace in the name.
    const DownloadRequestTarget indexed = DownloadRequestTarget::Indexed(42, 3, URL(U8("u")), NullOr<OpenSSLHashValue>(),
                                                                         NullOr<uint64_t>());
    EXPECT_EQ(Path(options.ProgressFileLocation(indexed)), downloads + "/ActiveDownloads/indexed_42_3");
    EXPECT_TRUE(Exists(downloads + "/ActiveDownloads"));
    EXPECT_EQ(Path(options.ProgressFileLocation(DownloadRequestTarget::URLRequest(42))),
              downloads + "/ActiveDownloads/urlrequest_42");
    // The byte 0x0f checks that a leading zero is kept: 32 bytes must give 64 hex characters, "0f"
    // repeated.
    const std::string sha256Bytes(32, '\x0f');
    const OpenSSLHashValue sha256(ConstData(sha256Bytes.data(), sha256Bytes.size()), kNID_sha256);
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "0f";
    // A dynamic request is named by its hash alone, so neither 1, 9 nor the URL appears. Two such
    // requests for the same hash would share a progress file.
    EXPECT_EQ(Path(options.ProgressFileLocation(DownloadRequestTarget::Dynamic(1, sha256, 9, URL(U8("u"))))),
              downloads + "/ActiveDownloads/dynamic_" + hex);
    EXPECT_EQ(Path(options.DownloadCacheLocation()), downloads + "/sha1");
    EXPECT_TRUE(Exists(downloads + "/sha1"));
    EXPECT_EQ(Path(options.DownloadURLLocation()), downloads + "/ActionURLs");

    // URL paths start below the web root: the folder wwwrootkiv/qvmirror/downloads on disk is
    // /qvmirror/downloads in a URL.
    EXPECT_EQ(Str(options.BaseDownloadURLPath().UText()), "/qvmirror/downloads");
    EXPECT_EQ(Str(options.URLRequestURLPath(42).UText()), "/qvmirror/downloads/ActionURLs/dl_42");
    EXPECT_EQ(Str(options.HashURLPath(sha256).UText()), "/qvmirror/downloads/sha256/" + hex);
}

TEST_F(GatherTest, FolderSettingsAreTakenAsStored)
{
    // The storage path is stored as well, so the results below show that a stored web root wins
    // over the one derived from storage.
    SetStoragePath();
    const GatherOptionsManager options;
    const std::string web = Root() + "/custom web";
    SetTriple(false, "Trennavar Server", "", "wwwRootFolder", web);
    EXPECT_EQ(Path(options.GetContentLocation()), web + "/qvmirror/qvsites");
    EXPECT_TRUE(Exists(web + "/qvmirror/qvsites"));
    EXPECT_EQ(Path(options.GetGatherCacheLocation()), web + "/qvmirror/qvsites/gathercache");

    // A stored web root is the operator's: it never moves under KIV_ROOT.
    SetTriple(true, "KIVRelay", "HTTPServer", "ServerRootPath", "/srv/kivweb");
    // This path lies outside the test's own tree. Only DownloadContentLocation is asked for while
    // it is set, because that call creates nothing, whereas DownloadProgressLocation makes its
    // folder.
    EXPECT_EQ(Path(options.DownloadContentLocation()), "/srv/kivweb/qvmirror/downloads");
    SetTriple(true, "KIVRelay", "HTTPServer", "ServerRootPath", web);
    EXPECT_EQ(Path(options.DownloadProgressLocation()), web + "/qvmirror/downloads/ActiveDownloads");
    EXPECT_TRUE(Exists(web + "/qvmirror/downloads/ActiveDownloads"));
}

// The storage folder is only the web root's fallback: a relay whose web root is set needs none to serve sites.
TEST_F(GatherTest, StoredWebRootNeedsNoStoragePath)
{
    // SetStoragePath is left out, so neither source of a web root exists yet. Building the manager
    // still works, and the failure comes only when the location is asked for.
    const GatherOptionsManager options;
    EXPECT_ANY_THROW(options.GetWWWRootLocation());
    const std::string web = Root() + "/web";
    SetTriple(false, "Trennavar Server", "", "wwwRootFolder", web);
    EXPECT_EQ(Path(options.GetWWWRootLocation()), web);
    EXPECT_EQ(Path(options.GetContentLocation()), web + "/qvmirror/qvsites");
    EXPECT_TRUE(Exists(web + "/qvmirror/qvsites"));
}
