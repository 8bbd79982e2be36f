#include <gtest/gtest.h>

#include "RegistrationTestSupport.h"
#include "logging/RecordingLogWriter.h"
#include "platform/SQLite.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/LegacyRegistrationList.h"
#include "registration/RelayRegistrationList.h"

using namespace registrationtest;

namespace {

class LegacyRegistrations : public RegistrationTest {
protected:
    std::string ListPath() const { return Root() + "/var/opt/KIVRelay/ClientRegisterData/registrationlist.txt"; }
    std::string DatabasePath() const { return Root() + "/var/opt/KIVRelay/ClientRegisterData/registrationlist.db"; }

    std::vector<std::string> Migrate(const std::string* content)
    {
        const ClientRegisterConfiguration configuration;
        configuration.RegListLocation();  // creates the directory
        if (content)
            WriteFile(ListPath(), *content);
        RecordingLogWriter writer({"critical"});
        {
            LoggingScope logging(writer);
            MigrateRelayRegistrationList(configuration);
        }
        return writer.Lines();
    }
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        SQLite::AutoDatabase db = OpenSQLiteDatabase(FileLocation(Ref(DatabasePath())), TimeInterval::Second());
        SQLite::exec(db, "SELECT * FROM COMPUTER_REGISTRATIONS ORDER BY ComputerID", &Collect, &rows);
        return rows;
    }

private:
    static int Collect(void* out, int n, char** values, char**)
    {
        std::string row;
        for (int i = 0; i < n; ++i)
            row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
        static_cast<std::vector<std::string>*>(out)->push_back(row);
        return 0;
    }
};

}  // namespace

TEST_F(LegacyRegistrations, ListMigratesAndIsDeleted)
{
    const std::string content =
        // every field; "Relay:" is dropped from the address
        "5\tRelay:10.0.0.5\t1\t1700000000\t2\t1\t3\t1\t100\t4\t5\t0\t6\t10.0.0.0/8\t02-11-22-33-44-55\t1\t1\t\textra\r\n"
        // the first four fields only
        "6\t2001:db8::6\t0\t1700000006\n"
        "\n"                                    // blank: invalid
        "7\t10.0.0.7\t\t1700000007\n"           // field 3 empty: invalid although not migrated
        "8\t10.0.0.8\t0\t1700000008\tx\n"       // a bad optional number: invalid
        "9\t10.0.0.9\t0\t1700000009\t\t\t\t\t\t\t\t\t\t\t02:11\n"  // bad MAC: invalid
        "6\t10.0.0.66\t0\t1700000066\r"         // the later line of 6 wins
        "10\t10.0.0.10\t0\t1700000010";         // no final line ending
    const std::vector<std::string> log = Migrate(&content);
    EXPECT_FALSE(Exists(ListPath()));
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "5|100|1|1|1|10.0.0.5|10.0.0.0/8|02-11-22-33-44-55|NULL|NULL|NULL|NULL|1700000000",
                          "6|0|0|0|0|10.0.0.66|NULL|NULL|NULL|NULL|NULL|NULL|1700000066",
                          "10|0|0|0|0|10.0.0.10|NULL|NULL|NULL|NULL|NULL|NULL|1700000010"}));
    const std::string prefix = "critical|Invalid line in registration list file " + ListPath() + ": ";
    EXPECT_EQ(log, (std::vector<std::string>{"critical|Migrating registration list", prefix, prefix + "7\t10.0.0.7\t\t1700000007",
                                             prefix + "8\t10.0.0.8\t0\t1700000008\tx",
                                             prefix + "9\t10.0.0.9\t0\t1700000009\t\t\t\t\t\t\t\t\t\t\t02:11",
                                             "critical|Registration list migration complete"}));

    // The next start finds no list: only the database is prepared, and the rows stay.
    EXPECT_TRUE(Migrate(nullptr).empty());
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(LegacyRegistrations, LongLinesAndAllInvalidLines)
{
    // A line longer than the read buffer arrives in pieces and is parsed once, whole.
    const std::string longLine = "11\t10.0.0.11\t0\t1700000011\t" + std::string(3000, '0') + "\n";
    EXPECT_EQ(Migrate(&longLine).size(), 2u);
    EXPECT_EQ(Rows().size(), 1u);

    // A line beyond any valid one is not held whole; only its start is logged.
    const std::string huge = "12\t10.0.0.12\t0\t1700000012\t" + std::string(1 << 20, '1') + "\n13\t10.0.0.13\t0\t1\n";
    const std::vector<std::string> log = Migrate(&huge);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].size(), std::string("critical|Invalid line in registration list file " + ListPath() + ": ").size() + 1024 + 3);
    EXPECT_EQ(Rows().size(), 2u);

    const std::string invalid = "x\ty\n\n";
    EXPECT_EQ(Migrate(&invalid).size(), 4u);
    EXPECT_FALSE(Exists(ListPath()));
    EXPECT_EQ(Rows().size(), 2u);  // rows of the earlier migrations stay
}

TEST_F(LegacyRegistrations, MigratedRowsLoadIntoTheList)
{
    const std::string content = "5\t10.0.0.5\t0\t1700000000\t\t\t\t1\t0\t\t\t\t\t10.0.0.0/8\t\t1\t0\n";
    Migrate(&content);
    RelayRegistrationList list(ClientRegisterConfiguration().RegListDatabase());
    ClientRegistration r;
    ASSERT_TRUE(list.TryRegistration(5, r));
    EXPECT_TRUE(r.m_IsRelay);
    EXPECT_TRUE(r.m_IsWakeOnLANForwarder);
    EXPECT_FALSE(r.m_Subnet.IsNull());
    EXPECT_EQ(r.m_RegistrationTime, Instant(1700000000LL * 1000000));
}
