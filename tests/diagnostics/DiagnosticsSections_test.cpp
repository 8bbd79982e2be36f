// The diagnostics page's sections and frame, built over a temporary settings root.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "diagnostics/DiagnosticsInformationSections.h"
#include "diagnostics/DiagnosticsPageFrame.h"
#include "diagnostics/DiagnosticsSettingsSections.h"
#include "gather/GatherOptionsManager.h"
#include "gather/URLToGatherIDMap.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPText.h"
#include "plugins/FastQuestionCollection.h"
#include "plugins/PlugInsTestSupport.h"
#include "registration/ClientRegisterConfiguration.h"
#include "results/BufferDirCounter.h"
#include "results/PostFileOptionsManager.h"
#include "results/PostResultsConfiguration.h"
#include "settings/ConfigurationNumber.h"
#include "settings/RegistryImplementation.h"
#include "settings/RegistrySimulator.h"

namespace {

using HTTPText::Ref;
using HTTPText::Std;

std::string S(const AutoUString<UTF8>& text) { return Std(text.Ref()); }

// Stores a client setting as text. The section builders read settings when they are called, so a
// test can write one and build the section again.
void SetString(const char* component, const char* section, const char* name, const std::string& value)
{
    ConfigurationString(cConfigurationClient, Ref(component), Ref(section), Ref(name), U8("")).Set(Ref(value));
}

void SetPostResults(const char* name, uint32_t value)
{
    SetRegUint32(cConfigurationServer, U8("Software\\Tavrix\\Trennavar Server\\PostResults"), Ref(name), value);
}

// Gives each test a fresh settings root with a storage path in it, and the configurations that the
// section builders take as arguments.
class DiagnosticsSectionsTest : public ::testing::Test {
protected:
    pluginstest::KivRoot root;
    // The write runs as a member initialiser for the sake of its place: after root exists and
    // before gather is constructed, so the storage path is already set when gather starts.
    const bool stored = StoreStoragePath(root.Path() + "/var/opt/KIVRelay");
    GatherOptionsManager gather;

    static bool StoreStoragePath(const std::string& path)
    {
        pluginstest::StartOpenSSL();
        return RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                   U8("StoragePath"), Ref(path));
    }

    // Builds a new configuration over gather on each call, so a test that changes the PostResults
    // settings writes them first and calls this afterwards. The certificate callback returns an
    // empty pointer.
    std::unique_ptr<PostResultsConfiguration> PostResults()
    {
        return std::make_unique<PostResultsConfiguration>(gather, [] { return AutoX509(); });
    }
    // Puts a file of exactly the given size in the forwarding directory. The result of mkdir is
    // ignored because the directory already exists from the second file on; mkdir makes only the
    // last level of the path.
    void WriteForwardingFile(PostResultsConfiguration& c, const std::string& name, size_t bytes)
    {
        ::mkdir(Std(c.ForwardingDirectory().PathRef()).c_str(), 0755);
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the full size is on disk before a counter looks at the folder.
        std::ofstream(Std(c.ForwardingDirectory().Child(Ref(name)).PathRef())) << std::string(bytes, 'x');
    }
};

TEST_F(DiagnosticsSectionsTest, RelayControlDefaultsAndEscapedText)
{
    // Compares the whole section, so a changed default, a reordered line or different markup fails
    // here. The section id has to appear twice, on the outer div and in the onclick call, because
    // the toggle finds the hidden body through it.
    EXPECT_EQ("<div class=\"settingsection\" id=\"RelayControlSettingsSection\"><div class=\"settingsectioncontrol\">"
              "<div class=\"togglecontrol\" onclick=\"toggle_visibility('RelayControlSettingsSection')\">+ Relay "
              "Control Settings</div></div><div class=\"settingsectionbody\" style=\"display: none\"><ul>"
              "<li>_KIVClient_Relay_NameOverride: </li><li>_KIVRelay_Register_Affiliation_AdvertisementList: </li>"
              "<li>_KIVRelay_Comm_Authenticating: 0</li><li>_KIVRelay_Selection_AutoSelectableRelay: 1</li>"
              "<li>_KIVRelay_Selection_RelayPriority: 0</li><li>_KIVRelay_Selection_RelayWeight: 100</li></ul>"
              "</div></div>",
              S(RelayControlSettingsSectionOut()));
    // The value holds all five characters that HTML text and attributes need escaped: angle
    // brackets, ampersand, double and single quote.
    SetString("KIVClient", "Relay", "NameOverride", "<script>alert(2)</script> & \"q\" 'a'");
    EXPECT_NE(std::string::npos,
              S(RelayControlSettingsSectionOut())
                  .find("<li>_KIVClient_Relay_NameOverride: &lt;script&gt;alert(2)&lt;/script&gt; &amp; &quot;q&quot; "
                        "&#39;a&#39;</li>"));
}

TEST_F(DiagnosticsSectionsTest, HTTPServerPercentageAndTimes)
{
    HTTPServerConfiguration server;
    server.SetDefaults();
    // Times are held in microseconds and shown in whole seconds, so 60000000 appears as 60.
    server.ReadTimeOut = TimeInterval(60000000);
    // The fractions include ones that binary floating point cannot scale exactly: 0.29 times 100
    // gives slightly less than 29, which would show as 28.9 if the digits were cut off instead of
    // rounded.
    const struct {
        double fraction;
        const char* shown;
    } cases[] = {{0.15, "15.0"}, {0.0, "0.0"}, {0.07, "7.0"}, {0.29, "29.0"}, {1.0, "100.0"}};
    for (const auto& c : cases) {
        server.DynamicThrottlePercentage = c.fraction;
        const std::string section = S(HTTPServerSettingsSectionOut(server));
        EXPECT_NE(std::string::npos,
                  section.find(std::string("<li>_KIVRelay_HTTPServer_DynamicThrottlePercentage: ") + c.shown + "</li>"))
            << c.shown;
        EXPECT_NE(std::string::npos, section.find("<li>_KIVRelay_HTTPServer_ReadTimeOut: 60</li>"));
        // WriteMiniDumps must be the last line, as the match includes the end of the list.
        EXPECT_NE(std::string::npos, section.find("<li>_KIVRelay_HTTPServer_WriteMiniDumps: 0</li></ul>"));
    }
}

TEST_F(DiagnosticsSectionsTest, GatherAndUploadDefaults)
{
    const std::string section = S(GatherSettingsSectionOut(gather));
    // The match runs from the first heading through the end of its list into the next heading, so
    // it also proves that the first group has just these two lines.
    EXPECT_NE(std::string::npos, section.find("<ul>Trennavar Server\\GatherService Settings:<li>ConnectivityTestResult: "
                                              "0</li><li>DownloadMirror URL: </li></ul><ul>KIV Client Settings:"));
    EXPECT_NE(std::string::npos, section.find("<li>_KIVGather_Download_CacheLimitMB: 1024</li>"));
    EXPECT_NE(std::string::npos, section.find("<li>_KIVGather_Download_ThrottleGroup: ipaddress</li>"));
    // The expected number comes from the same function that supplies the default, so the test does
    // not depend on a fixed job count.
    EXPECT_NE(std::string::npos, section.find("<li>_KIVGather_Download_MaxDownloadJobs: " + std::to_string(DefaultMaxDownloadJobs()) + "</li>"));
    EXPECT_NE(std::string::npos,
              section.find("<li>_KIVRelay_GatherMirror_UpstreamCheckPeriodMinutes: 360</li></ul></div></div>"));

    const std::string upload = S(UploadManagerSettingsSectionOut(PostFileOptionsManager()));
    EXPECT_NE(std::string::npos, upload.find("<li>_KIVRelay_PostFile_TimeoutSeconds: 300</li>"));
    // Here the two upstream settings carry a text in place of a number. Both lines are matched as
    // one piece, which fixes their order too.
    EXPECT_NE(std::string::npos,
              upload.find("<li>_KIVRelay_UploadManager_ChunkSize: not applicable on root server</li><li>"
                          "_KIVRelay_UploadManager_ThrottleKBPS: not applicable on root server</li>"));
}

TEST_F(DiagnosticsSectionsTest, PostResultsShowsNoFastBufferLinesInTheRelay)
{
    const auto postResults = PostResults();
    // The absence of further lines is tested by adjacency: TimeoutSeconds is followed directly by
    // the end of the list and the client heading, so an extra line between them would break the
    // match.
    EXPECT_NE(std::string::npos,
              S(PostResultsSettingsSectionOut(*postResults))
                  .find("<ul>Trennavar Server\\PostResults Settings:<li>BufferDirectoryMaxCount: 10000</li><li>"
                        "BufferDirectoryMaxSize: 3145728</li><li>TimeoutSeconds: 300</li></ul><ul>KIV Client "
                        "Settings:<li>_KIVRelay_PostResults_ResultTimeLimit: 3</li>"));
    const std::string client = S(ClientRegisterSettingsSectionOut(ClientRegisterConfiguration()));
    EXPECT_NE(std::string::npos, client.find("<li>_Trennavar Server_ClientRegister_BatchDelay: 1000</li>"));
    EXPECT_NE(std::string::npos, client.find("<li>_Trennavar Server_ClientRegister_PingRequestPort: 52311</li>"));
}

TEST_F(DiagnosticsSectionsTest, StatusDefaults)
{
    const auto postResults = PostResults();
    BufferDirCounter normal;
    BufferDirCounter fast;
    const std::string section = S(StatusInformationSectionOut(*postResults, normal, fast));
    // With nothing buffered both shares are 0.00%, and the limits are the PostResults defaults of
    // 3145728 bytes and 10000 files.
    EXPECT_NE(std::string::npos,
              section.find("<div class=\"forminput\">0.00% ( 0 / 3145728 Bytes )</div></div><div class=\"formline\">"
                           "<div class=\"formlabel\">Ostrel File Count Limit:</div><div class=\"forminput\">0.00% ( 0 / "
                           "10000 Files )</div>"));
    EXPECT_NE(std::string::npos, section.find("Timeout for queries in queue:</div><div class=\"forminput\">60 minutes"));
    // The queue limits are set in megabytes and shown in bytes: the default of 100 becomes 100 *
    // 1048576 = 104857600.
    EXPECT_NE(std::string::npos,
              section.find("Size of queries in queue:</div><div class=\"forminput\">0.00% ( 0 / 104857600 Bytes )"));
    EXPECT_NE(std::string::npos,
              section.find("Size of results queue:</div><div class=\"forminput\">0.00% ( 0 / 104857600 Bytes )"));
    // The word must be missing from the whole section, which covers both the overload warning and
    // the warnings about failing parents.
    EXPECT_EQ(std::string::npos, section.find("warning"));
    EXPECT_NE(std::string::npos, section.find("<BUTTON onClick=\"queryChannelEmptyQueues()\">Empty Query Queues</BUTTON>"
                                              "<br><br><hr>"));
}

// A road whose parent fails shows in the status section, escaped, until the road's next success.
TEST_F(DiagnosticsSectionsTest, ARoadWhoseParentFailsIsShownUntilItsNextSuccess)
{
    const auto postResults = PostResults();
    BufferDirCounter normal;
    BufferDirCounter fast;
    // The road is not passed to any of the section builders below, yet they report it. They reach
    // it through state shared within the process, so a road left failing would show in other
    // status sections while it is known there.
    ParentRoad uploads("Uploads");
    const Instant start = Instant::Now();
    // Two failures at the same instant raise the count to 2 but leave the start of the outage
    // alone, so 65 seconds later the text says 1 minute 5 seconds.
    uploads.Failed("curl 7", "uploading <a> failed (from _KIVRelay_UploadManager_ParentRelayHost)", start);
    uploads.Failed("curl 7", "uploading <a> failed (from _KIVRelay_UploadManager_ParentRelayHost)", start);
    EXPECT_EQ(ParentRoadsOut(start + 65 * TimeInterval::Second()),
              "<div class=\"warning\">Uploads wait: the parent has failed 2 times in 1 minute 5 seconds, last: "
              "uploading &lt;a&gt; failed (from _KIVRelay_UploadManager_ParentRelayHost)</div>");
    // The status section takes no time argument, so only the text before the count and duration is
    // matched here.
    const std::string section = S(StatusInformationSectionOut(*postResults, normal, fast));
    EXPECT_NE(std::string::npos, section.find("<div class=\"warning\">Uploads wait:")) << section;
    // One success ends the outage however many failures came before it, and the warning is gone
    // from the next section built.
    uploads.Succeeded();
    EXPECT_EQ(std::string::npos, S(StatusInformationSectionOut(*postResults, normal, fast)).find("warning"));
}

TEST_F(DiagnosticsSectionsTest, TheOverloadWarningAtCountReachedOrBytesPassed)
{
    // Every file holds 10 bytes. Count warns on reaching the limit: 1 of 2 files is fine, 2 of 2
    // warns. Size warns only beyond the limit: two files make 20 bytes, which a limit of 20
    // accepts and a limit of 19 does not.
    const struct {
        uint32_t maxCount;
        uint32_t maxBytes;
        int files;
        bool warned;
    } cases[] = {{2, 100, 1, false}, {2, 100, 2, true}, {10, 20, 2, false}, {10, 19, 2, true}};
    for (const auto& c : cases) {
        SetPostResults("BufferDirectoryMaxCount", c.maxCount);
        SetPostResults("BufferDirectoryMaxSize", c.maxBytes);
        // Built after this case's limits are stored, so the configuration cannot carry over those
        // of the case before.
        const auto postResults = PostResults();
        // The cases share one folder, so the files of the previous case are removed before new
        // ones are counted. In the first case there is nothing to remove, and the failure is
        // ignored.
        for (int i = 0; i < 2; ++i)
            std::remove(Std(postResults->ForwardingDirectory().Child(Ref("f" + std::to_string(i))).PathRef()).c_str());
        for (int i = 0; i < c.files; ++i) WriteForwardingFile(*postResults, "f" + std::to_string(i), 10);
        // A clock well past the first recount interval, so the first test counts the folder.
        BufferDirCounter normal([] { return TimeMark(int64_t(1) << 40); });
        BufferDirCounter fast;
        const std::string section = S(StatusInformationSectionOut(*postResults, normal, fast));
        const size_t warning = section.find("<div class=\"warning\">Warning! The Ostrel buffer directory is overloaded "
                                            "and new posts will not be accepted.</div>");
        // The case's numbers are printed on failure, since all four cases share this line.
        EXPECT_EQ(c.warned, warning != std::string::npos) << c.maxCount << " " << c.maxBytes << " " << c.files;
        if (c.warned) {
            // The 19 characters are the length of the expected text, so this checks that the
            // warning follows the file count line directly. It is reached only for warned cases,
            // because the subtraction needs a position that was found.
            EXPECT_EQ(" Files </div></div>", section.substr(warning - 19, 19));
        }
    }
}

TEST_F(DiagnosticsSectionsTest, QueueLimitsDoNotWrapAt4096Megabytes)
{
    // 4096 * 1048576 is 4294967296, one more than a 32-bit unsigned number can hold; in 32 bits
    // the product would wrap to 0 and the limit would vanish.
    EXPECT_EQ(4294967296u, QueueLimitBytes(4096));
    pluginstest::SetNumber("Query", "MemoryLimit", 4096);
    const auto postResults = PostResults();
    BufferDirCounter normal;
    BufferDirCounter fast;
    // The same value must survive into the page, both as the limit shown and as the divisor of the
    // percentage.
    EXPECT_NE(std::string::npos,
              S(StatusInformationSectionOut(*postResults, normal, fast)).find("0.00% ( 0 / 4294967296 Bytes )"));
    // The settings section shows the number as it was set, in megabytes, while the neighbouring
    // limits keep their defaults.
    EXPECT_NE(std::string::npos, S(QuerySettingsSectionOut()).find("<li>_KIVRelay_Query_MemoryLimit: 4096</li><li>"
                                                                   "_KIVRelay_Query_ResultsMemoryLimit: 100</li><li>"
                                                                   "_KIVRelay_Query_RemovalTask: 10</li>"));
}

TEST_F(DiagnosticsSectionsTest, SiteURLsAreEscapedInTheirOptions)
{
    URLToGatherIDMap sites(gather.GetInboxLocation());
    // A map without sites still yields the select element, only without options.
    EXPECT_NE(std::string::npos, S(GatherSectionOut(sites)).find("<select NAME=\"url\"></select>"));
    // This address is added first but expected second, so the options follow the order of the URLs
    // and not that of their insertion. Its quote and brackets would end the option and start an
    // image element if they were written unescaped.
    sites.GetOrAddID(URL(U8("http://b.example.test:52311/x\"><img src=x onerror=alert(1)>")));
    sites.GetOrAddID(URL(U8("http://a.example.test:52311/s&t")));
    EXPECT_NE(std::string::npos,
              S(GatherSectionOut(sites))
                  .find("<select NAME=\"url\"><option>http://a.example.test:52311/s&amp;t</option><option>"
                        "http://b.example.test:52311/x&quot;&gt;&lt;img src=x onerror=alert(1)&gt;</option></select>"));
}

TEST_F(DiagnosticsSectionsTest, ExpensiveBroadcastOnlyAtOne)
{
    // The two texts differ only in the word before the closing bracket, so neither contains the
    // other and a match tells the two states of the button apart.
    const std::string disabled = "VALUE=\"ForceRefresh\" onClick=\"disableAllComputerFields(this.form)\" disabled>";
    const std::string enabled = "VALUE=\"ForceRefresh\" onClick=\"disableAllComputerFields(this.form)\">";
    // Nothing is set yet, so this is the default: the button is disabled.
    EXPECT_NE(std::string::npos, S(ClientRegisterSectionOut()).find(disabled));
    // Only the exact value 1 enables the button. 2 is tried to show that the setting is not read
    // as zero or non-zero.
    for (const auto& c : {std::make_pair(1u, true), std::make_pair(2u, false), std::make_pair(0u, false)}) {
        pluginstest::SetNumber("Notify", "AllowExpensiveBroadcast", c.first);
        const std::string section = S(ClientRegisterSectionOut());
        EXPECT_EQ(c.second, section.find(enabled) != std::string::npos) << c.first;
        EXPECT_EQ(!c.second, section.find(disabled) != std::string::npos) << c.first;
    }
}

// Builds the complete page from one set of inputs and checks its beginning, the order of its parts
// and its end; the contents of the sections are left to the tests above.
TEST_F(DiagnosticsSectionsTest, TheFrameHoldsTheSectionsInOrder)
{
    HTTPServerConfiguration server;
    server.SetDefaults();
    PostFileOptionsManager postFile;
    URLToGatherIDMap sites(gather.GetInboxLocation());
    BufferDirCounter normal;
    BufferDirCounter fast;
    const auto postResults = PostResults();
    const std::string page = S(RelayDiagnosticsOut(gather, postFile, server, sites, normal, fast, *postResults));
    EXPECT_EQ(0u, page.find("<HTML><HEAD><TITLE>Relay Diagnostics</TITLE><LINK rel=\"stylesheet\" type=\"text/css\" "
                            "href=\"../../Diagnostics/RelayDiagnostics.css\" /><SCRIPT type=\"text/javascript\" "
                            "src=\"../../Diagnostics/RelayDiagnostics.js\"></SCRIPT></HEAD><BODY><div "
                            "class=\"titletext\">Relay Diagnostics</div><div class=\"versioninfo\">(Version: "));
    // Each search starts where the previous section was found. A section placed too early lies
    // before that point, so the search misses it and the assertion names it.
    size_t at = 0;
    for (const char* id : {"RelayControlSettingsSection", "HTTPServerSettingsSection", "GatherSettingsSection",
                           "PostResultsSettingsSection", "ClientRegisterSettingsSection", "UploadManagerSettingsSection",
                           "QuerySettingsSection"}) {
        const size_t next = page.find(std::string("id=\"") + id + "\"", at);
        ASSERT_NE(std::string::npos, next) << id;
        at = next;
    }
    // The match spans the end of the last settings section and the start of the status part, so
    // nothing can stand between them but the rule. The next check does the same for the site part.
    EXPECT_NE(std::string::npos, page.find("</div></div><hr><div class=\"sectiontitle\">Relay Status Information"));
    EXPECT_NE(std::string::npos,
              page.find("Empty Query Queues</BUTTON><br><br><hr><div class=\"sectiontitle\">Site Gathering"));
    // The closing body and html tags are 14 characters long. Adding 4 steps over the rule, so the
    // equation holds only if the page ends right after those tags.
    EXPECT_EQ(page.size() - 14, page.find("<hr></BODY></HTML>") + 4);
    EXPECT_EQ(std::string::npos, page.find('\n'));
}

// Uses no fixture, because these pages are built from fixed texts and a duration, with no settings
// root behind them.
TEST(DiagnosticsShortPagesTest, FixedTexts)
{
    const std::string disabled = S(RelayDiagnosticsDisabledOut());
    EXPECT_EQ(0u, disabled.find("<html>\t<head><title>RelayDiagnostics page is not enabled</title></head>\t<body>"));
    // The two tabs within the matched beginning are the only ones on the page.
    EXPECT_EQ(2, std::count(disabled.begin(), disabled.end(), '\t'));
    EXPECT_NE(std::string::npos, S(RelayDiagnosticsLockoutOut()).find("Too many failed login attempts. Try again later."));
    // Waiting times are rounded up to whole seconds, so 61.5 seconds becomes 62 and is shown as 1
    // minute 2 seconds. Rounding down would invite a retry that comes too early.
    EXPECT_NE(std::string::npos, S(RelayDiagnosticsLockoutOut(TimeInterval(61500000))).find(
                                     "Too many failed login attempts. Try again in 1 minute 2 seconds."));
    // The smallest wait already shows as 1 second, and only a wait of zero shows 0 seconds. Parts
    // that are zero are left out otherwise: 59000001 microseconds round up to 60 seconds and read
    // as 1 minute.
    EXPECT_EQ(WaitText(TimeInterval(1)), "1 second");
    EXPECT_EQ(WaitText(TimeInterval(0)), "0 seconds");
    EXPECT_EQ(WaitText(TimeInterval(120000000)), "2 minutes");
    EXPECT_EQ(WaitText(TimeInterval(59000001)), "1 minute");
    EXPECT_NE(std::string::npos, S(RelayDiagnosticsNotAuthenticated()).find("This Relay is an Authenticating Relay."));
}

}  // namespace
