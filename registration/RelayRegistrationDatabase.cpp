#include <string>

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileOperations.h"
#include "platform/SQLite.h"
#include "registration/RelayRegistrationList.h"
#include "registration/RelayRegistrationRows.h"

// A database's schema is recognised by comparing these texts exactly: they are fixed byte for byte.
const char* const RelayRegistrationList::schemaVersion1 =
    "CREATE TABLE COMPUTER_REGISTRATIONS("
    "     ComputerID           INTEGER     NOT NULL,"
    "     ParentID             INTEGER     NOT NULL,"
    "     IsRelay              INTEGER     NOT NULL,"
    "     IsViaRelay           INTEGER     NOT NULL,"
    "     IsProxyDevice        INTEGER     NOT NULL,"
    "     IsWakeOnLANForwarder INTEGER     NOT NULL,"
    "     IPAddress            VARCHAR(39) NOT NULL,"
    "     Subnet               VARCHAR(43),"
    "     MACAddress           VARCHAR(17),"
    "     RegistrationTime     INTEGER     NOT NULL,"
    "     PRIMARY KEY ( ComputerID ));";

const char* const RelayRegistrationList::schemaVersion2 =
    "CREATE TABLE COMPUTER_REGISTRATIONS("
    "     ComputerID           INTEGER NOT NULL,"
    "     ParentID             INTEGER NOT NULL,"
    "     IsRelay              INTEGER NOT NULL,"
    "     IsProxyDevice        INTEGER NOT NULL,"
    "     IsWakeOnLANForwarder INTEGER NOT NULL,"
    "     IPAddress            TEXT    NOT NULL,"
    "     Subnet               TEXT,"
    "     MACAddress           TEXT,"
    "     ClientVersion        TEXT,"
    "     RelayVersion         TEXT,"
    "     RegistrationTime     INTEGER NOT NULL,"
    "     PRIMARY KEY ( ComputerID ));";

const char* const RelayRegistrationList::schemaVersion3 =
    "CREATE TABLE COMPUTER_REGISTRATIONS("
    "     ComputerID           INTEGER NOT NULL,"
    "     ParentID             INTEGER NOT NULL,"
    "     IsRelay              INTEGER NOT NULL,"
    "     IsProxyDevice        INTEGER NOT NULL,"
    "     IsWakeOnLANForwarder INTEGER NOT NULL,"
    "     IPAddress            TEXT    NOT NULL,"
    "     Subnet               TEXT,"
    "     MACAddress           TEXT,"
    "     ClientVersion        TEXT,"
    "     RelayVersion         TEXT,"
    "     PersistentIPAddress  TEXT,"
    "     PersistentSubnet     TEXT,"
    "     RegistrationTime     INTEGER NOT NULL,"
    "     PRIMARY KEY ( ComputerID ));";

namespace {

void Debug(const char* line)
{
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << line;
}

// Renames the table, creates the next version's and copies the columns both share, in one transaction: an
// interruption leaves the older version whole instead of a schema that matches no version.
void Upgrade(sqlite3* db, const char* nextSchema, const char* sharedColumns)
{
    SQLite::Transaction transaction(db, SQLite::Transaction::immediate);
    SQLite::exec(db, "ALTER TABLE COMPUTER_REGISTRATIONS RENAME TO COMPUTER_REGISTRATIONS_OLD");
    SQLite::exec(db, nextSchema);
    const std::string copy = std::string("INSERT INTO COMPUTER_REGISTRATIONS (") + sharedColumns + ") SELECT " +
                             sharedColumns + " FROM COMPUTER_REGISTRATIONS_OLD";
    SQLite::exec(db, copy.c_str());
    SQLite::exec(db, "DROP TABLE COMPUTER_REGISTRATIONS_OLD");
    transaction.Commit();
}

const char* const cVersion1Columns =
    "ComputerID, ParentID, IsRelay, IsProxyDevice, IsWakeOnLANForwarder, IPAddress, Subnet, MACAddress, "
    "RegistrationTime";
const char* const cVersion2Columns =
    "ComputerID, ParentID, IsRelay, IsProxyDevice, IsWakeOnLANForwarder, IPAddress, Subnet, MACAddress, "
    "ClientVersion, RelayVersion, RegistrationTime";

}  // namespace

void InitializeRelayRegistrationDatabase(const FileLocation& database)
{
    SQLite::AutoDatabase db = RelayRegistrationRows::Open(database);
    std::string schema = SQLite::DatabaseSchema(db);
    if (schema.empty()) {
        Debug("Initializing empty computer registration database");
    } else {
        if (schema == RelayRegistrationList::schemaVersion1) {
            Debug("Migrating computer registation database from version 1 -> 2");
            Upgrade(db, RelayRegistrationList::schemaVersion2, cVersion1Columns);
            schema = SQLite::DatabaseSchema(db);
        }
        if (schema == RelayRegistrationList::schemaVersion2) {
            Debug("Migrating computer registation database from version 2 -> 3");
            Upgrade(db, RelayRegistrationList::schemaVersion3, cVersion2Columns);
            schema = SQLite::DatabaseSchema(db);
        }
        if (schema == RelayRegistrationList::schemaVersion3) {
            db.Close();
            return;
        }
        if (IsLogging(U8("critical"))) {
            LogStreamHandler(U8("critical"), U8("")) << "Bad computer registration schema:" << schema;
            LogStreamHandler(U8("critical"), U8("")) << "Deleting and re-initializing computer registration database";
        }
        db.Close();
        ForceNonexistence(database);
        db = RelayRegistrationRows::Open(database);
    }
    SQLite::exec(db, RelayRegistrationList::schemaVersion3);
    db.Close();
}
