#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "RecordingLogWriter.h"
#include "core/IPAddressText.h"
#include "logging/LogFileStatusUpdaterLogWriter.h"
#include "logging/LogStreamHandler.h"
#include "platform/Thread.h"
#include "text/EncodingCast.h"

namespace {

struct Case {
    bool verbose;
    const char* enabledLogs;
    const char* category;
    bool taken;
};

LogFileSettingsReader Settings(bool verbose, const char* enabledLogs)
{
    return [verbose, enabledLogs] {
        LogFileSettings settings;
        settings.verbose = verbose;
        settings.enabledLogs = EncodingCast<UTF8>(enabledLogs);
        return settings;
    };
}

std::string Id()
{
    return std::to_string(UnixPlatform::CurrentThreadIdentifier());
}

}  // namespace

TEST(LogFileWriter, CategoryTestFollowsVerboseAndEnabledLogs)
{
    const Case cases[] = {
        {false, "debug", "debug", false},       {false, "debug", "critical", true},
        {false, "", "timing", false},           {true, "", "debug", true},
        {true, "", "audit-ssl", true},          {true, "", "audit", false},
        {true, "all;!debug", "debug", false},   {true, "all;!debug", "timing", true},
        {true, "debug;!debug", "debug", true},  {true, "timing", "debug", false},
        {true, "timing", "timing", true},       {true, "debug; timing", "timing", false},
        {true, "all", "audit", false},          {true, "critical;!critical", "critical", true},
        {true, "debugging", "debug", false},
    };
    LogFileStatusUpdater file(U8(""), 0, 10);
    for (const Case& c : cases) {
        LogFileStatusUpdaterLogWriter writer(file, false, false, Settings(c.verbose, c.enabledLogs));
        EXPECT_EQ(writer.IsWriting(EncodingCast<UTF8>(c.category)), c.taken)
            << "Verbose " << c.verbose << ", EnabledLogs \"" << c.enabledLogs << "\", category " << c.category;
    }
    LogFileStatusUpdaterLogWriter takeAll(file, true, false, Settings(false, ""));
    EXPECT_TRUE(takeAll.IsWriting(U8("debug")));
    EXPECT_FALSE(takeAll.IsWriting(U8("audit")));
}

TEST(LogFileWriter, SettingsAreReadOnEveryQuestion)
{
    int reads = 0;
    bool verbose = false;
    LogFileStatusUpdater file(U8(""), 0, 10);
    LogFileStatusUpdaterLogWriter writer(file, false, false, [&] {
        ++reads;
        LogFileSettings settings;
        settings.verbose = verbose;
        return settings;
    });
    EXPECT_FALSE(writer.IsWriting(U8("debug")));
    verbose = true;
    EXPECT_TRUE(writer.IsWriting(U8("debug")));
    EXPECT_TRUE(writer.IsWriting(U8("critical")));  // answered without reading
    EXPECT_EQ(reads, 2);
}

TEST(LogFileWriter, PlainAndAuditForms)
{
    LogFileStatusUpdater file(U8(""), 0, 10);
    LogFileStatusUpdaterLogWriter writer(file, false);
    EXPECT_EQ(ToStd(writer.Format(U8("debug"), U8("text"), true)), Id() + " - text");

    const NullOr<IPAddressUnified> address(TextToIPAddress(EncodingCast<ConstData>(U8("2001:db8:0:0:0:0:0:1"))));
    const std::string audit = ToStd(writer.Format(U8("audit"), AuditMessageVersion1, AuditPriorityWarning, U8("admin"),
                                                  AuditSourceRestAPI, AuditLabelUser, AuditTypeLogin, address,
                                                  U8("logged in")));
    const std::string stamp = R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})";
    EXPECT_TRUE(std::regex_match(audit, std::regex("1\\|" + stamp + "\\|WARN\\|admin\\|RESTAPI\\|USER\\|LOGIN\\|2001:db8::1\\|" +
                                                   Id() + " - logged in")))
        << audit;

    // The relay's own audit values print as empty fields; no address leaves its field empty.
    const std::string relayAudit = ToStd(writer.Format(U8("audit"), AuditMessageVersion1, AuditMessagePriority(2),
                                                       U8(""), AuditEventSource(6), AuditEventLabel(8),
                                                       AuditEventType(6), NullOr<IPAddressUnified>(), U8("m")));
    EXPECT_TRUE(std::regex_match(relayAudit, std::regex("1\\|" + stamp + "\\|INFO\\|\\|\\|\\|\\|\\|" + Id() + " - m")))
        << relayAudit;

    EXPECT_EQ(ToStd(writer.Format(U8("audit-ssl"), AuditMessageVersion1, AuditPriorityInfo, U8("u"), AuditSourceConsole,
                                  AuditLabelSite, AuditTypeSearch, address, U8("handshake"))),
              Id() + " - handshake");
}

TEST(AuditFields, Texts)
{
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditMessageVersion(0))), "1");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditMessageVersion(1))), "");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditMessagePriority(0))), "EMERG");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditMessagePriority(2))), "INFO");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditMessagePriority(3))), "WARN");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditMessagePriority(7))), "INFO");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditEventSource(0))), "CONSOLE");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditEventSource(6))), "");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditEventLabel(1))), "AUTHZ");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditEventLabel(7))), "DATABASE");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditEventLabel(8))), "");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditEventType(5))), "SEARCH");
    EXPECT_EQ(ToStd(AuditEnum::ToUTF8Ref(AuditEventType(6))), "");
}

TEST(LogFileWriter, TheSubscribedFileGetsNamedIndentedLines)
{
    char pattern[] = "/tmp/kiv-logwriter-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, path = dir + "/KIVRelay.log";
    {
        LogFileStatusUpdater file(View(path), 0, 10);
        LogWriterThread thread;
        {
            LogWriterLink link(std::unique_ptr<LogWriter>(
                new LogFileStatusUpdaterLogWriter(file, false, false, Settings(true, "all;!debug"))));
            ASSERT_TRUE(IsLogging(U8("critical")));
            ASSERT_FALSE(IsLogging(U8("debug")));
            ASSERT_TRUE(IsLogging(U8("timing")));
            ASSERT_FALSE(IsLogging(U8("audit")));
            CallableFunction body([] {
                SetThreadName("Worker");
                IncreaseLoggingDepth();
                LogStreamHandler(U8("critical"), U8("")) << "inside";
                DecreaseLoggingDepth();
                LogStreamHandler(U8("timing"), true) << "outside";
            });
            AutoThread::CreateThread(body);
        }  // the link hands the queued lines to the file
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(std::regex_match(text.str(), std::regex(R"((.{31} - Worker \(\d+\) - )  inside\n(.{31} - Worker \(\d+\) - )outside\n)")))
        << text.str();
    std::system(("rm -rf '" + dir + "'").c_str());
}
