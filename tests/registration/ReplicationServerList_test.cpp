#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "RegistrationTestSupport.h"
#include "core/NotANumeral.h"
#include "registration/ReplicationServerList.h"
#include "text/ExceptionPL.h"

using namespace registrationtest;

namespace {

Instant FixedNow() { return Instant(1796083200LL * 1000000); }

class ReplicationServers : public RegistrationTest {
protected:
    void SetUp() override
    {
        RegistrationTest::SetUp();
        previous = ReplicationServerList::SetClock(&FixedNow);
    }
    void TearDown() override
    {
        ReplicationServerList::SetClock(previous);
        RegistrationTest::TearDown();
    }
    std::string ListPath() const { return Path("servers.xml"); }
    std::string BackupPath() const { return Path("ReplicationServerList.bak"); }
    ReplicationServerList Load(const std::string& content)
    {
        WriteFile(ListPath(), content);
        return ReplicationServerList(Location("servers.xml"));
    }
    static std::string Message(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const ExceptionPL& e) {
            return e.what();
        }
        return "no exception";
    }

    ReplicationServerList::Clock previous = nullptr;
};

const std::string head = "<?xml version=\"1.0\"?>\r\n<ReplicationServerList>";

}  // namespace

TEST_F(ReplicationServers, WritesTheFileAndReadsItBack)
{
    ReplicationServerList list;
    list.AddServer(2, U8("http://b.example.test"), TimeInterval(90LL * 60 * 1000000), 1);
    list.AddServer(1, U8("https://[2001:db8::1]:8443/"), TimeInterval::Day(), 0);
    list.AddServer(1, U8("http://ignored.example.test/"), TimeInterval::Zero(), 7);  // listed: unchanged
    list.UpdateServerReplicationStatus(2, false);
    list.UpdateServerReplicationStatus(9, true);  // not listed: ignored
    EXPECT_EQ(Str(list.GetItem(2).m_ServerURL.Ref()), "http://b.example.test");  // kept as given
    EXPECT_EQ(Str(list.GetItem(1).m_ServerName.Ref()), "[2001:db8::1]");
    EXPECT_EQ(list.GetItem(1).m_ServerPort, 8443u);

    list.WriteToFile(Location("servers.xml"), true);
    EXPECT_FALSE(Exists(BackupPath()));  // nothing to back up
    EXPECT_EQ(ReadFile(ListPath()),
              head + "\r\n\t<ReplicationServer ServerID=\"1\" ServerURL=\"https://[2001:db8::1]:8443/\" "
                     "RefreshInterval=\"1 day\" LastUpdateTime=\"Tue, 01 Dec 2026 00:00:00 +0000\" "
                     "LastUpdateServerID=\"0\" Connected=\"Yes\"></ReplicationServer>"
                     "\r\n\t<ReplicationServer ServerID=\"2\" ServerURL=\"http://b.example.test\" "
                     "RefreshInterval=\"01:30:00\" LastUpdateTime=\"Tue, 01 Dec 2026 00:00:00 +0000\" "
                     "LastUpdateServerID=\"1\" Connected=\"No\"></ReplicationServer>\r\n</ReplicationServerList>");

    const std::string first = ReadFile(ListPath());
    const ReplicationServerList read(Location("servers.xml"));
    EXPECT_EQ(read.GetIDs(), (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(Str(read.GetItem(2).m_ServerURL.Ref()), "http://b.example.test/");  // a read URL ends in "/"
    EXPECT_EQ(read.GetItem(2).m_ServerPort, 80u);
    EXPECT_FALSE(read.GetItem(2).m_Connected);
    EXPECT_EQ(read.GetItem(1).m_RefreshInterval, TimeInterval::Day());
    EXPECT_EQ(read.GetItem(1).m_LastUpdateTime, FixedNow());

    read.WriteToFile();
    EXPECT_EQ(ReadFile(BackupPath()), first);
    EXPECT_EQ(Message([&] { read.GetItem(3); }), "ReplicationServerList Error: ID Not Found");
}

TEST_F(ReplicationServers, ReadsEntriesByTheirAttributes)
{
    const ReplicationServerList list = Load(
        "<?xml version=\"1.0\"?><Other>"
        "<ReplicationServer ServerID=\"4\" ServerName=\"d.example.test\" RefreshInterval=\"00:01:00\"/>"
        "<Anything ServerID=\"5\" ServerURL=\"http://e.example.test:81\" ServerName=\"x\" ServerPort=\"9\" "
        "RefreshInterval=\"00:01:00\" Connected=\"yES\" serverid=\"77\"/>"
        "<ReplicationServer ServerID=\"6\" ServerURL=\"http://f.example.test/\" RefreshInterval=\"00:01:00\" Connected=\"1\"/>"
        "</Other>");
    EXPECT_EQ(Str(list.GetItem(4).m_ServerURL.Ref()), "http://d.example.test:52311/");
    EXPECT_EQ(list.GetItem(4).m_ServerPort, 52311u);
    EXPECT_EQ(list.GetItem(4).m_LastUpdateTime, Instant(0));
    EXPECT_EQ(Str(list.GetItem(5).m_ServerName.Ref()), "e.example.test");
    EXPECT_EQ(list.GetItem(5).m_ServerPort, 81u);
    EXPECT_TRUE(list.GetItem(5).m_Connected);
    EXPECT_FALSE(list.GetItem(6).m_Connected);

    ReplicationServerList written = list;
    written.WriteToFile(Location("out.xml"), false);
    const std::string text = ReadFile(Path("out.xml"));
    EXPECT_NE(text.find("ServerURL=\"http://d.example.test:52311/\""), std::string::npos);
    EXPECT_EQ(text.find("ServerName"), std::string::npos);
    EXPECT_EQ(text.find("ServerPort"), std::string::npos);
}

TEST_F(ReplicationServers, BrokenFilesAndTheBackup)
{
    EXPECT_TRUE(ReplicationServerList(Location("servers.xml")).GetIDs().empty());  // neither file: empty

    ReplicationServerList empty;
    empty.WriteToFile(Location("servers.xml"), false);
    EXPECT_EQ(ReadFile(ListPath()), head + "</ReplicationServerList>");
    EXPECT_TRUE(ReplicationServerList(Location("servers.xml")).GetIDs().empty());

    const std::string one = "<L><ReplicationServer ServerID=\"1\" ServerURL=\"http://a.example.test/\" RefreshInterval=\"00:01:00\"/></L>";
    WriteFile(BackupPath(), one);
    ::unlink(ListPath().c_str());
    EXPECT_EQ(ReplicationServerList(Location("servers.xml")).GetIDs(), std::set<uint32_t>{1});  // restored
    EXPECT_EQ(ReadFile(ListPath()), one);

    const struct {
        std::string content, message;
    } broken[] = {
        {"", "Invalid ReplicationServerList File: parsing error\n"},
        {"<L><ReplicationServer ServerID=\"1\" ServerName=\"a\" RefreshInterval=\"00:01:00\">", "Invalid ReplicationServerList File: parsing error\n"},
        {"<L><R ServerID=\"1\" ServerName=\"a\" RefreshInterval=\"00:01:00\"/><R ServerID=\"1\" ServerName=\"b\" RefreshInterval=\"00:01:00\"/></L>",
         "Invalid ReplicationServerList File: duplicate server id\n"},
        {"<L><R ServerID=\"1\" RefreshInterval=\"00:01:00\"/></L>", "No serverURL, nor ServerName, specified in ReplicationServerList XML"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.content);
        EXPECT_EQ(Message([&] { Load(b.content); }), b.message);
    }
    // Attribute names match with case: "serverid" is no server ID.
    EXPECT_THROW(Load("<L><R serverid=\"1\" ServerName=\"a\" RefreshInterval=\"00:01:00\"/></L>"), NotANumeral);
    EXPECT_THROW(Load("<L><R ServerID=\"1\" ServerName=\"a\" RefreshInterval=\"00:01:00\" LastUpdateTime=\"Tue, 01 Dec 2026 00:00:00\"/></L>"),
                 DebuggableException);  // a time without a zone
}

TEST_F(ReplicationServers, WriteReplacesTheFileWholeInsteadOfInPlace)
{
    ReplicationServerList list;
    list.AddServer(1, U8("http://a.example.test/"), TimeInterval::Day(), 0);
    list.WriteToFile(Location("servers.xml"), true);
    const std::string old = ReadFile(ListPath());
    // A reader that holds the old file keeps reading it whole while the new one is written.
    const int reader = ::open(ListPath().c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    list.AddServer(2, U8("http://b.example.test/"), TimeInterval::Day(), 0);
    list.WriteToFile(Location("servers.xml"), true);
    std::string seen(old.size() + 10, '\0');
    const ssize_t n = ::pread(reader, &seen[0], seen.size(), 0);
    ::close(reader);
    EXPECT_EQ(seen.substr(0, n > 0 ? n : 0), old);
    EXPECT_EQ(ReadFile(BackupPath()), old);
    EXPECT_NE(ReadFile(ListPath()).find("ServerID=\"2\""), std::string::npos);

    EXPECT_ANY_THROW(list.WriteToFile(Location("missing/servers.xml"), true));
    EXPECT_FALSE(Exists(Path("missing")));
}
