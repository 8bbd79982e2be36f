#include <gtest/gtest.h>

#include "RegistrationTestSupport.h"
#include "logging/RecordingLogWriter.h"
#include "platform/FileOperations.h"
#include "platform/SQLite.h"
#include "registration/RelayRegistrationList.h"

using namespace registrationtest;

namespace {

// The three table texts as the database stores them, spelled out independently of the code's constants.
const std::string version1 =
    "CREATE TABLE COMPUTER_REGISTRATIONS(     ComputerID           INTEGER     NOT NULL,     ParentID             "
    "INTEGER     NOT NULL,     IsRelay              INTEGER     NOT NULL,     IsViaRelay           INTEGER     NOT "
    "NULL,     IsProxyDevice        INTEGER     NOT NULL,     IsWakeOnLANForwarder INTEGER     NOT NULL,     "
    "IPAddress            VARCHAR(39) NOT NULL,     Subnet               VARCHAR(43),     MACAddress           "
    "VARCHAR(17),     RegistrationTime     INTEGER     NOT NULL,     PRIMARY KEY ( ComputerID ));";
const std::string version2 =
    "CREATE TABLE COMPUTER_REGISTRATIONS(     ComputerID           INTEGER NOT NULL,     ParentID             INTEGER "
    "NOT NULL,     IsRelay              INTEGER NOT NULL,     IsProxyDevice        INTEGER NOT NULL,     "
    "IsWakeOnLANForwarder INTEGER NOT NULL,     IPAddress            TEXT    NOT NULL,     Subnet               TEXT,  "
    "   MACAddress           TEXT,     ClientVersion        TEXT,     RelayVersion         TEXT,     RegistrationTime  "
    "   INTEGER NOT NULL,     PRIMARY KEY ( ComputerID ));";
const std::string version3 =
    "CREATE TABLE COMPUTER_REGISTRATIONS(     ComputerID           INTEGER NOT NULL,     ParentID             INTEGER "
    "NOT NULL,     IsRelay              INTEGER NOT NULL,     IsProxyDevice        INTEGER NOT NULL,     "
    "IsWakeOnLANForwarder INTEGER NOT NULL,     IPAddress            TEXT    NOT NULL,     Subnet               TEXT,  "
    "   MACAddress           TEXT,     ClientVersion        TEXT,     RelayVersion         TEXT,     "
    "PersistentIPAddress  TEXT,     PersistentSubnet     TEXT,     RegistrationTime     INTEGER NOT NULL,     PRIMARY "
    "KEY ( ComputerID ));";

class RelayRegistrationDatabase : public RegistrationTest {
protected:
    SQLite::AutoDatabase Open() { return OpenSQLiteDatabase(Location("registrationlist.db"), TimeInterval::Second()); }
    std::string Schema() { return SQLite::DatabaseSchema(Open()); }
    void Exec(const std::string& sql) { SQLite::exec(Open(), sql.c_str()); }
    std::vector<std::string> Rows(const std::string& select)
    {
        std::vector<std::string> rows;
        SQLite::AutoDatabase db = Open();
        SQLite::exec(db, select.c_str(), &Collect, &rows);
        return rows;
    }
    std::vector<std::string> Initialize()
    {
        RecordingLogWriter writer({"debug", "critical"});
        {
            LoggingScope logging(writer);
            InitializeRelayRegistrationDatabase(Location("registrationlist.db"));
        }
        return writer.Lines();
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

TEST_F(RelayRegistrationDatabase, SchemaTextsAreFixedByteForByte)
{
    EXPECT_EQ(RelayRegistrationList::schemaVersion1, version1);
    EXPECT_EQ(RelayRegistrationList::schemaVersion2, version2);
    EXPECT_EQ(RelayRegistrationList::schemaVersion3, version3);

    EXPECT_EQ(Initialize(), std::vector<std::string>{"debug|Initializing empty computer registration database"});
    EXPECT_EQ(Schema(), version3);
    EXPECT_TRUE(Initialize().empty());  // a current database is left alone
    EXPECT_EQ(Schema(), version3);
}

TEST_F(RelayRegistrationDatabase, OlderVersionsUpgradeKeepingTheirRows)
{
    Exec(version1);
    Exec("INSERT INTO COMPUTER_REGISTRATIONS VALUES (5, 3, 1, 1, 0, 1, '10.0.0.5', '10.0.0.0/8', '02-11-22-33-44-55', "
         "1700000000)");
    Exec("INSERT INTO COMPUTER_REGISTRATIONS VALUES (9, 5, 0, 0, 1, 0, '2001:db8::9', NULL, NULL, 1700000009)");
    EXPECT_EQ(Initialize(), (std::vector<std::string>{"debug|Migrating computer registation database from version 1 -> 2",
                                                      "debug|Migrating computer registation database from version 2 -> 3"}));
    EXPECT_EQ(Schema(), version3);
    EXPECT_EQ(Rows("SELECT * FROM COMPUTER_REGISTRATIONS ORDER BY ComputerID"),
              (std::vector<std::string>{"5|3|1|0|1|10.0.0.5|10.0.0.0/8|02-11-22-33-44-55|NULL|NULL|NULL|NULL|1700000000",
                                        "9|5|0|1|0|2001:db8::9|NULL|NULL|NULL|NULL|NULL|NULL|1700000009"}));

    ForceNonexistence(Location("registrationlist.db"));
    Exec(version2);
    Exec("INSERT INTO COMPUTER_REGISTRATIONS VALUES (7, 0, 0, 0, 0, '10.0.0.7', NULL, NULL, '10.0.7.1', NULL, 1)");
    EXPECT_EQ(Initialize(), std::vector<std::string>{"debug|Migrating computer registation database from version 2 -> 3"});
    EXPECT_EQ(Rows("SELECT * FROM COMPUTER_REGISTRATIONS"),
              std::vector<std::string>{"7|0|0|0|0|10.0.0.7|NULL|NULL|10.0.7.1|NULL|NULL|NULL|1"});
}

TEST_F(RelayRegistrationDatabase, FailedUpgradeLeavesTheOlderVersionWhole)
{
    // A version 1 row that the version 2 table refuses (a NULL address), planted through the schema table so
    // that the stored text is still exactly version 1: the copy step fails half-way through the upgrade.
    Exec("CREATE TABLE COMPUTER_REGISTRATIONS(ComputerID INTEGER, ParentID INTEGER, IsRelay INTEGER, IsViaRelay "
         "INTEGER, IsProxyDevice INTEGER, IsWakeOnLANForwarder INTEGER, IPAddress VARCHAR(39), Subnet VARCHAR(43), "
         "MACAddress VARCHAR(17), RegistrationTime INTEGER, PRIMARY KEY ( ComputerID ))");
    Exec("INSERT INTO COMPUTER_REGISTRATIONS VALUES (5, 0, 0, 0, 0, 0, '10.0.0.5', NULL, NULL, 1)");
    Exec("INSERT INTO COMPUTER_REGISTRATIONS VALUES (6, 0, 0, 0, 0, 0, NULL, NULL, NULL, 1)");
    {
        SQLite::AutoDatabase db = Open();
        SQLite::exec(db, "PRAGMA writable_schema = ON");
        SQLite::AutoStmt update = SQLite::prepare(db, "UPDATE sqlite_master SET sql = ? WHERE name = 'COMPUTER_REGISTRATIONS'");
        SQLite::bind(update, 1, Ref(version1.substr(0, version1.size() - 1)));
        SQLite::Stepper run(update);
    }
    ASSERT_EQ(Schema(), version1);

    EXPECT_THROW(InitializeRelayRegistrationDatabase(Location("registrationlist.db")), SQLite::Error);
    EXPECT_EQ(Schema(), version1);
    EXPECT_EQ(Rows("SELECT ComputerID FROM COMPUTER_REGISTRATIONS ORDER BY ComputerID"),
              (std::vector<std::string>{"5", "6"}));
}

TEST_F(RelayRegistrationDatabase, UnknownSchemaIsReplacedByAnEmptyDatabase)
{
    // One space short of version 3 after "PRIMARY KEY".
    std::string almost = version3;
    almost.replace(almost.find("PRIMARY KEY ( "), 14, "PRIMARY KEY (");
    Exec(almost);
    Exec("INSERT INTO COMPUTER_REGISTRATIONS (ComputerID, ParentID, IsRelay, IsProxyDevice, IsWakeOnLANForwarder, "
         "IPAddress, RegistrationTime) VALUES (1, 0, 0, 0, 0, '10.0.0.1', 1)");
    EXPECT_EQ(Initialize(), (std::vector<std::string>{"critical|Bad computer registration schema:" + almost,
                                                      "critical|Deleting and re-initializing computer registration database"}));
    EXPECT_EQ(Schema(), version3);
    EXPECT_TRUE(Rows("SELECT * FROM COMPUTER_REGISTRATIONS").empty());
}
