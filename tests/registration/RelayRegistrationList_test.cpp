#include <gtest/gtest.h>
#include <unistd.h>

#include "RegistrationTestSupport.h"
#include "core/IPAddressText.h"
#include "logging/RecordingLogWriter.h"
#include "logging/RequirementFailure.h"
#include "platform/FileOperations.h"
#include "platform/SQLite.h"
#include "platform/TaskScheduler.h"
#include "registration/ClientRegistration.h"
#include "registration/RelayRegistrationList.h"

using namespace registrationtest;

namespace {

class RelayRegistrations : public RegistrationTest {
protected:
    void SetUp() override
    {
        RegistrationTest::SetUp();
        InitializeRelayRegistrationDatabase(Database());
    }

    FileLocation Database() const { return Location("registrationlist.db"); }
    std::unique_ptr<RelayRegistrationList> Open()
    {
        return std::unique_ptr<RelayRegistrationList>(
            new RelayRegistrationList(Database(), TimeInterval::Day(), [this] { return clock(); }));
    }
    static uint64_t Register(RelayRegistrationList& list, const std::string& query, const std::string& peer = "10.0.0.9",
                             const std::map<std::string, std::string>& headers = {})
    {
        RegisterMeRequest request = Request(query, headers);
        return list.Register(request, UTextToIPAddress(Ref(peer)), nullptr, nullptr, nullptr, nullptr);
    }
    std::vector<std::string> Rows(const std::string& select = "SELECT * FROM COMPUTER_REGISTRATIONS ORDER BY ComputerID")
    {
        std::vector<std::string> rows;
        SQLite::AutoDatabase db = OpenSQLiteDatabase(Database(), TimeInterval::Second());
        SQLite::AutoStmt statement = SQLite::prepare(db, select.c_str());
        for (SQLite::Stepper row(statement); row.HasRow(); row.step()) {
            std::string text;
            for (int i = 0; i < SQLite::column_count(statement); ++i) {
                const bool null = SQLite::column_type(statement, i) == SQLITE_NULL;
                text += (i ? "|" : "") + (null ? std::string("NULL") : Str(SQLite::column_blob(statement, i)));
            }
            rows.push_back(text);
        }
        return rows;
    }
    void Exec(const std::string& sql) { SQLite::exec(OpenSQLiteDatabase(Database(), TimeInterval::Second()), sql.c_str()); }
    int64_t Seconds() const { return clock.now.Microseconds() / 1000000; }

    ManualClock clock;
};

const std::string adapter = "02-11-22-33-44-55_10.1.0.0/16_10.1.2.3_1";

}  // namespace

TEST_F(RelayRegistrations, OnePeriodCommitsOneRowPerComputerAndReloads)
{
    auto list = Open();
    Register(*list, "Body=5&ClientVersion=10.0.7.1&AdapterInfo=" + adapter, "10.1.2.3",
             {{"x-kiv-persistent-address", "::ffff:10.1.2.3"}, {"x-tavrix-itclient-register-mac-list", "a_b"}});
    Register(*list, "Body=9&ParentID=5&IsRelay=1&RelayVersion=10.0.7.2&RequiresProxy=1", "2001:db8::9",
             {{"x-kiv-persistent-address", "2001:db8::9"}, {"x-kiv-persistent-subnet", "2001:db8::/64"}});
    Register(*list, "Body=9&ParentID=5&ClientVersion=10.0.8", "10.0.0.10");  // the later one of 9 wins
    EXPECT_EQ(list->PendingCount(), 2u);
    EXPECT_TRUE(Rows().empty());  // nothing is written before the commit

    list->CommitUpdatedRegistrations();
    const std::string t = std::to_string(Seconds());
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "5|0|0|0|1|10.1.2.3|10.1.0.0/16|02-11-22-33-44-55|10.0.7.1|NULL|10.1.2.3|10.1.0.0/16|" + t,
                          "9|5|0|0|0|10.0.0.10|NULL|NULL|10.0.8|NULL|NULL|NULL|" + t}));
    EXPECT_EQ(list->PendingCount(), 0u);
    // The version travels as a blob holding its text.
    EXPECT_EQ(Rows("SELECT typeof(ClientVersion) FROM COMPUTER_REGISTRATIONS WHERE ComputerID = 5"),
              std::vector<std::string>{"blob"});

    ClientRegistration before;
    ASSERT_TRUE(list->TryRegistration(5, before));
    list.reset();
    auto reloaded = Open();
    ClientRegistration after;
    ASSERT_TRUE(reloaded->TryRegistration(5, after));
    EXPECT_TRUE(after == before);
    EXPECT_FALSE(after.m_MACList.IsNull() && before.m_MACList.IsNull());
    EXPECT_TRUE(after.m_MACList.IsNull());  // not stored: empty until the computer registers again
    EXPECT_EQ(after.m_SequenceNumber, 0u);
    ASSERT_FALSE(after.m_PersistentIPAddress.IsNull());
    EXPECT_EQ(Str(IPAddressToText(after.m_PersistentIPAddress.Value())), "10.1.2.3");
    EXPECT_FALSE(after.m_PersistentIPAddress->isIPV6());
    ClientRegistration nine;
    ASSERT_TRUE(reloaded->TryRegistration(9, nine));
    EXPECT_TRUE(nine.m_Subnet.IsNull());
    EXPECT_TRUE(nine.m_RelayVersion == WinVersion());
    EXPECT_EQ(reloaded->AllDescendants(), (std::vector<uint64_t>{5, 9}));
}

TEST_F(RelayRegistrations, EmptyPeriodOpensNoDatabaseAndTheDestructorCommits)
{
    auto list = Open();
    ForceNonexistence(Database());
    list->CommitUpdatedRegistrations();
    EXPECT_FALSE(Exists(Path("registrationlist.db")));

    InitializeRelayRegistrationDatabase(Database());
    Register(*list, "Body=5");
    list.reset();
    EXPECT_EQ(Rows("SELECT ComputerID FROM COMPUTER_REGISTRATIONS"), std::vector<std::string>{"5"});
}

TEST_F(RelayRegistrations, FailedCommitKeepsItsBatchForTheNextPeriod)
{
    auto list = Open();
    Register(*list, "Body=5&ClientVersion=1.0");
    Register(*list, "Body=6");
    // A directory where the database should be: opening it fails.
    ASSERT_EQ(::rename(Path("registrationlist.db").c_str(), Path("saved.db").c_str()), 0);
    ASSERT_EQ(::mkdir(Path("registrationlist.db").c_str(), 0755), 0);
    EXPECT_THROW(list->CommitUpdatedRegistrations(), SQLite::Error);
    EXPECT_EQ(list->PendingCount(), 2u);

    Register(*list, "Body=5&ClientVersion=2.0");  // newer than the batch that failed
    ASSERT_EQ(::rmdir(Path("registrationlist.db").c_str()), 0);
    ASSERT_EQ(::rename(Path("saved.db").c_str(), Path("registrationlist.db").c_str()), 0);
    list->CommitUpdatedRegistrations();
    EXPECT_EQ(Rows("SELECT ComputerID, ClientVersion FROM COMPUTER_REGISTRATIONS ORDER BY ComputerID"),
              (std::vector<std::string>{"5|2.0", "6|NULL"}));
}

TEST_F(RelayRegistrations, DestructorLogsAFailedLastCommit)
{
    auto list = Open();
    Register(*list, "Body=5");
    ASSERT_EQ(::rename(Path("registrationlist.db").c_str(), Path("saved.db").c_str()), 0);
    ASSERT_EQ(::mkdir(Path("registrationlist.db").c_str(), 0755), 0);
    RecordingLogWriter writer({"critical"});
    {
        LoggingScope logging(writer);
        list.reset();
    }
    ASSERT_EQ(writer.Lines().size(), 1u);
    EXPECT_EQ(writer.Lines()[0].rfind("critical|Failed to commit pending registrations: unable to open database file", 0), 0u)
        << writer.Lines()[0];
}

TEST_F(RelayRegistrations, UnreadableRowIsSkippedAndLogged)
{
    Exec("INSERT INTO COMPUTER_REGISTRATIONS (ComputerID, ParentID, IsRelay, IsProxyDevice, IsWakeOnLANForwarder, "
         "IPAddress, RegistrationTime) VALUES (4, 0, 0, 0, 0, '10.0.0.4', 1), (5, 0, 0, 0, 0, 'not-an-address', 1), "
         "(6, 0, 0, 0, 0, '10.0.0.6', 1)");
    RecordingLogWriter writer({"critical"});
    std::unique_ptr<RelayRegistrationList> list;
    {
        LoggingScope logging(writer);
        list = Open();
    }
    EXPECT_TRUE(list->Exists(4));
    EXPECT_FALSE(list->Exists(5));
    EXPECT_TRUE(list->Exists(6));
    EXPECT_EQ(writer.Lines(), std::vector<std::string>{"critical|Skipping unreadable computer registration 5: NotAnIPAddress"});
}

TEST_F(RelayRegistrations, InvalidateForgetsMemoryPendingAndTable)
{
    auto list = Open();
    Register(*list, "Body=5");
    list->CommitUpdatedRegistrations();
    Register(*list, "Body=5");  // pending again
    Register(*list, "Body=6");
    list->Invalidate(5);
    EXPECT_FALSE(list->Exists(5));
    list->CommitUpdatedRegistrations();
    EXPECT_EQ(Rows("SELECT ComputerID FROM COMPUTER_REGISTRATIONS"), std::vector<std::string>{"6"});
}

TEST_F(RelayRegistrations, PermanentExpiryKeepsTheCutOffAndRemovesOlder)
{
    SetClientSetting("PermanentExpirationPeriodDays", 30);
    auto list = Open();
    Register(*list, "Body=5");
    clock.Advance(1);
    Register(*list, "Body=6");
    list->CommitUpdatedRegistrations();
    clock.Advance(30 * 86400);  // 6 is exactly 30 days old, 5 a second older
    list->RemoveExpiredRegistrations();
    EXPECT_FALSE(list->Exists(5));
    EXPECT_TRUE(list->Exists(6));
    EXPECT_EQ(Rows("SELECT ComputerID FROM COMPUTER_REGISTRATIONS"), std::vector<std::string>{"6"});

    SetClientSetting("PermanentExpirationPeriodDays", 0);
    clock.Advance(1000 * 86400);
    auto kept = Open();  // without the setting nothing is ever removed
    EXPECT_TRUE(kept->Exists(6));
}

TEST_F(RelayRegistrations, UnsupportedOperationsFailTheirRequirement)
{
    auto list = Open();
    EXPECT_THROW(list->ChildCount(1), RequirementFailure);
    EXPECT_THROW(list->ChildRelayCount(1), RequirementFailure);
    EXPECT_THROW(list->LocalServerID(), RequirementFailure);
    URL url;
    EXPECT_FALSE(list->TryServerURL(1, url));
}

TEST_F(RelayRegistrations, ScheduledTasksAndTheirPeriodSettings)
{
    const auto periodsRead = [this](uint32_t days) {
        SetClientSetting("PermanentExpirationPeriodDays", days);
        std::vector<std::string> reads;
        TaskSchedulerHooks hooks;
        hooks.readPeriod = [&reads](const std::string& component, const std::string& section, const std::string& key,
                                    uint32_t defaultCount) {
            reads.push_back(component + "/" + section + "/" + key + "=" + std::to_string(defaultCount));
            return defaultCount;
        };
        TaskScheduler scheduler(hooks);
        auto list = Open();
        list->ScheduleTasks(scheduler);
        return reads;
    };
    EXPECT_EQ(periodsRead(0), std::vector<std::string>{"Trennavar Server/ClientRegister/RegistrationListWritePeriod=10"});
    EXPECT_EQ(periodsRead(30),
              (std::vector<std::string>{"Trennavar Server/ClientRegister/RegistrationListWritePeriod=10",
                                        "Trennavar Server/ClientRegister/ExpiredRegistrationCleanupPeriod=360"}));
}

// The addresses of child relays follow the registrations: a relay's registration marks its address, a client's
// does not; the mark moves with a relay that registers again from elsewhere, stays while another relay of that
// address is registered, goes with Invalidate and with permanent expiry, and comes back from the database.
TEST_F(RelayRegistrations, ChildRelayAddressesFollowTheRelaysRegistrations)
{
    SetClientSetting("PermanentExpirationPeriodDays", 30);
    auto list = Open();
    const auto isRelay = [&](const char* address) { return list->IsChildRelay(UTextToIPAddress(Ref(address))); };
    Register(*list, "Body=5&ParentID=1&IsRelay=1", "10.0.0.5");
    Register(*list, "Body=6&ParentID=5", "10.0.0.5");  // a client under relay 5, forwarded by it
    Register(*list, "Body=7&ParentID=1", "10.0.0.7");
    EXPECT_TRUE(isRelay("10.0.0.5"));
    EXPECT_FALSE(isRelay("10.0.0.7"));

    Register(*list, "Body=8&ParentID=1&IsRelay=1", "10.0.0.5");  // a second relay behind the same address
    Register(*list, "Body=5&ParentID=1&IsRelay=1", "10.0.0.15");   // 5 moved
    EXPECT_TRUE(isRelay("10.0.0.15"));
    EXPECT_TRUE(isRelay("10.0.0.5"));
    list->Invalidate(8);
    EXPECT_FALSE(isRelay("10.0.0.5"));
    Register(*list, "Body=5&ParentID=1", "10.0.0.15");  // no longer a relay
    EXPECT_FALSE(isRelay("10.0.0.15"));

    Register(*list, "Body=9&ParentID=1&IsRelay=1", "2001:db8::9");
    list->CommitUpdatedRegistrations();
    EXPECT_TRUE(Open()->IsChildRelay(UTextToIPAddress(Ref("2001:db8::9"))));
    clock.Advance(31 * 86400);
    list->RemoveExpiredRegistrations();
    EXPECT_FALSE(isRelay("2001:db8::9"));
}
