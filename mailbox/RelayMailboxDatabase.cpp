/*
 * Keeps each mailbox as a COMPUTERS row, its file list in COMPUTER_FILES and the file descriptions
 * in FILES, and turns these rows into requests and responses. Commit stores what a response
 * carries, MakeRequest reads back the versions held so that the next request can name them, and
 * GetMailboxes puts the three tables together again. Computers share a FILES row through its
 * FileID, so Delete removes references first and then the files that none names. The constructor
 * brings the schema to the reference form before anything else, because the other methods prepare
 * their statements against it without checking.
 */
#include "mailbox/RelayMailboxDatabase.h"

#include <functional>
#include <limits>
#include <string>

#include "core/ConstData.h"
#include "formats/DataSerialize.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxResponseFormat.h"
#include "mailbox/MailboxText.h"
#include "platform/FileOperations.h"
#include "platform/SQLite.h"

// Compared as text with what SQLite keeps, so every space counts.
const char* const RelayMailboxDatabase::referenceSchema =
    "CREATE TABLE ACTIONSITE_EPOCH(    ActionSiteEpoch integer not null);"
    "CREATE TABLE COMPUTERS(    ComputerID  integer not null,    Version     blob not null,    Timestamp   integer "
    "not null,    Signature   blob,    Certificate integer not null, SignatureAlgorithm integer default 64 not "
    "null,    primary key ( ComputerID ));"
    "CREATE TABLE COMPUTER_FILES(    ComputerID integer not null,    FileID integer not null,    EncryptedData "
    "blob,    primary key ( ComputerID, FileID ));"
    "CREATE TABLE DBINFO(    Name  text,    Value integer,    primary key ( Name ));"
    "CREATE TABLE FILES(    FileID     integer not null,    SHA1       text not null,    Attributes blob not "
    "null,    primary key ( FileID ));"
    "CREATE INDEX IX_COMPUTER_FILES on COMPUTER_FILES ( FileID );"
    "CREATE INDEX IX_FILE_SHA1 on FILES ( SHA1 );";

namespace {

// Written to DBINFO at the end of InitializeDatabase. The schema text, not this number, decides
// whether a file is kept, so a new version needs a changed referenceSchema and an upgrade step
// that leads to exactly that text.
constexpr uint32_t kDatabaseVersion = 4;

void Log(const UStringRef<UTF8>& category, const std::string& line)
{
    if (IsLogging(category))
        LogStreamHandler(category, U8("")) << line;
}

SQLite::AutoDatabase Open(const FileLocation& file)
{
    return OpenSQLiteDatabase(file, TimeInterval(std::numeric_limits<int64_t>::max()));
}

// The count comes first and the attributes follow, the layout ReadAttributes expects. An empty
// list still writes its count, so the column, which may not be null, has a value to hold.
std::string AttributeBlob(const std::vector<MailboxFileAttribute>& attributes)
{
    std::string bytes;
    StringReceiver collect(bytes);
    DataSerializeDetail::WriteCount(collect, attributes.size());
    for (const auto& attribute : attributes)
        DataSerialize(collect, attribute);
    return bytes;
}

std::vector<MailboxFileAttribute> ReadAttributes(ConstData blob)
{
    ConstDataReader reader(blob);
    std::vector<MailboxFileAttribute> attributes;
    uint32_t count = 0;
    DataSerialize(reader, count);
    // Asks for 8 bytes per attribute before the loop, so a damaged count is caught before it
    // drives any reading. The widening matters: 536870912 times 8 is 2 to the power 32, which
    // would wrap to 0 in 32 bits and pass.
    DataSerializeDetail::RequireAvailable(reader, uint64_t(count) * 8);
    for (uint32_t i = 0; i < count; ++i) {
        MailboxFileAttribute attribute;
        DataSerialize(reader, attribute);
        attributes.push_back(std::move(attribute));
    }
    return attributes;
}

// In one transaction, so that an interrupted creation leaves an empty file, not half a schema.
void CreateSchema(sqlite3* db)
{
    SQLite::Transaction transaction(db);
    SQLite::exec(db, RelayMailboxDatabase::referenceSchema);
    transaction.Commit();
}

// The SHA1 column is text that SQLite compares byte by byte, letter case included. Commit writes
// digests through this helper and the lookups search through it, so both sides have the same hex
// form; changing it would make the rows already stored unfindable.
void BindHex(sqlite3_stmt* statement, int index, const OpenSSLHashValue& digest)
{
    const std::string hex = digest.AsHexString();
    SQLite::bind(statement, index, MailboxUTF8(hex));
}

// Gives 0 both when the DBINFO table is missing and when it has no VERSION row. The table is
// looked up first because preparing a select on a missing table fails.
uint32_t StoredVersion(sqlite3* db)
{
    SQLite::AutoStmt table =
        SQLite::prepare(db, "select * from sqlite_master where name = 'DBINFO' and type = 'table';");
    if (!SQLite::Stepper(table).HasRow())
        return 0;
    // SQLite takes the double-quoted word as a string because DBINFO has no column of that name;
    // with such a column the condition would compare two columns instead.
    SQLite::AutoStmt row = SQLite::prepare(db, "select Value from DBINFO where Name = \"VERSION\";");
    SQLite::Stepper step(row);
    return step.HasRow() ? SQLite::column<uint32_t>(row, 0) : 0;
}

// Collects the first column of each row. The values are bound before the Stepper exists, since
// constructing it already takes the first step.
std::vector<uint64_t> SelectIDs(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& bindAll)
{
    SQLite::AutoStmt statement = SQLite::prepare(db, sql);
    bindAll(statement);
    std::vector<uint64_t> ids;
    for (SQLite::Stepper step(statement); step.HasRow(); step.step())
        ids.push_back(SQLite::column<uint64_t>(statement, 0));
    return ids;
}

// Turns an empty result into null, which the callers read as no such computer.
NullOr<uint64_t> First(const std::vector<uint64_t>& ids)
{
    return ids.empty() ? NullOr<uint64_t>() : NullOr<uint64_t>(ids.front());
}

}  // namespace

RelayMailboxDatabase::RelayMailboxDatabase(const FileLocation& baseDirectory)
    : m_file(MailboxDatabaseLocation(baseDirectory))
{
    InitializeDatabase();
}

// Ends with a file in the reference schema and the current version in DBINFO, whatever it found.
// Errors outside the upgrade steps leave the constructor, so no object exists over a store that
// could not be prepared.
void RelayMailboxDatabase::InitializeDatabase()
{
    // SQLite creates a missing file but not the directories above it.
    CreateDirectoryTree(m_file.Parent());
    SQLite::AutoDatabase db = Open(m_file);
    std::string schema = SQLite::DatabaseSchema(db);
    if (schema.empty()) {
        Log(U8("debug"), "Initializing empty mailbox database");
        CreateSchema(db);
    } else if (schema != referenceSchema) {
        Log(U8("critical"), "Upgrading mailbox database schema");
        // A step that cannot apply (no COMPUTERS table, the column already there) leaves a schema that the
        // check below replaces, rather than a store that fails at every start.
        try {
            // A file without DBINFO passes through both steps: it reads 0, gets the table and
            // version 3, reads 3 in the next check and gets the column. A file already at 3 takes
            // the second step alone.
            if (StoredVersion(db) == 0) {
                SQLite::exec(db, "CREATE TABLE DBINFO(    Name  text,    Value integer,    primary key ( Name ));");
                SQLite::exec(db, "replace into DBINFO ( Name, Value ) values ( 'VERSION', 3 )");
            }
            // SQLite writes the added column into the stored table text behind the last column and
            // ahead of the primary key, which is why the reference text has it there with a single
            // space before it. Rows already stored get 64.
            if (StoredVersion(db) == 3)
                SQLite::exec(db, "alter table COMPUTERS add column SignatureAlgorithm integer default 64 not null ");
        } catch (const SQLite::Error&) {
        }
        schema = SQLite::DatabaseSchema(db);
        if (schema != referenceSchema) {
            Log(U8("critical"), "Bad mailbox database schema: " + schema);
            Log(U8("critical"), "Deleting and re-initializing mailbox database");
            // Closed before the file is removed, as an open connection would still hold it. The
            // stored mailboxes go with the file, and MakeRequest then names an empty version for
            // them.
            db.Close();
            ForceNonexistence(m_file);
            db = Open(m_file);
            CreateSchema(db);
        }
    }
    // Reached on every path, also when the schema already matched, so a VERSION row removed by
    // Reset is back after the next construction.
    SQLite::AutoStmt version = SQLite::prepare(db, "replace into DBINFO ( Name, Value ) values              (    ?,     ? ) ");
    SQLite::bind(version, 1, "VERSION");
    SQLite::bind(version, 2, kDatabaseVersion);
    // The braces make a temporary that runs the statement. With parentheses the line would be read
    // as the declaration of a variable called version.
    SQLite::Stepper{version};
    // Finalized first, because SQLite does not fully close a connection that still has a prepared
    // statement.
    version = SQLite::AutoStmt();
    db.Close();
}

// Any COMPUTERS row counts, including a placeholder from CreateMailboxesIfNotExist that holds no
// mailbox yet.
bool RelayMailboxDatabase::HasGathered(uint64_t computerID)
{
    SQLite::AutoDatabase db = Open(m_file);
    SQLite::AutoStmt statement = SQLite::prepare(db, "select 1 from COMPUTERS where ComputerID = ?");
    SQLite::bind(statement, 1, computerID);
    return SQLite::Stepper(statement).HasRow();
}

// Computers without a row are left out, so the result can be shorter than the input and has to be
// matched by ID, not by position: asked for 5, 7 and 9 with 7 unknown, it returns 5 and 9 in that
// order.
std::vector<MailboxVersion> RelayMailboxDatabase::GetVersions(const std::vector<uint64_t>& computerIDs)
{
    SQLite::AutoDatabase db = Open(m_file);
    SQLite::AutoStmt statement = SQLite::prepare(db, "select Version from COMPUTERS where ComputerID = ?");
    std::vector<MailboxVersion> versions;
    for (const uint64_t id : computerIDs) {
        SQLite::bind(statement, 1, id);
        SQLite::Stepper step(statement);
        if (step.HasRow())
            versions.emplace_back(id, SQLite::column<ManyVersion>(statement, 0));
        // SQLite refuses new values on a statement that has been stepped and not reset, so without
        // this the next ID could not be bound.
        sqlite3_reset(statement);
    }
    return versions;
}

// Unlike GetVersions, this gives every requested computer an entry, in ascending order because the
// input is a set. The client versions move into the request and the caller's vector is left empty.
MailboxRequest RelayMailboxDatabase::MakeRequest(const std::set<uint64_t>& computerIDs,
                                                 std::vector<MailboxVersion>& clientVersions)
{
    MailboxRequest request;
    const NullOr<TimeObject> epoch = ActionSiteEpoch();
    if (!epoch.IsNull())
        request.actionSiteEpoch = Instant(epoch.Value());
    request.clientVersions.swap(clientVersions);
    clientVersions.clear();
    SQLite::AutoDatabase db = Open(m_file);
    SQLite::AutoStmt statement = SQLite::prepare(db, "select Version from COMPUTERS where ComputerID = ?");
    for (const uint64_t id : computerIDs) {
        SQLite::bind(statement, 1, id);
        SQLite::Stepper step(statement);
        // With 3 and 8 requested and only 3 stored, the request holds 3 with its stored version
        // and 8 with an empty one, which stands for having nothing.
        request.mailboxVersions.emplace_back(id, step.HasRow() ? SQLite::column<ManyVersion>(statement, 0)
                                                               : ManyVersion());
        sqlite3_reset(statement);
    }
    return request;
}

// Works in two passes: the computers with their references, then the files those references name.
// Computers without a row are left out.
MailboxResponse RelayMailboxDatabase::GetMailboxes(const std::vector<uint64_t>& computerIDs)
{
    const NullOr<TimeObject> epoch = ActionSiteEpoch();
    MailboxResponse response(epoch.IsNull() ? NullOr<Instant>() : NullOr<Instant>(Instant(epoch.Value())));
    SQLite::AutoDatabase db = Open(m_file);
    SQLite::AutoStmt references =
        SQLite::prepare(db, "select FileID, EncryptedData from COMPUTER_FILES where ComputerID = ?");
    SQLite::AutoStmt computers = SQLite::prepare(
        db, "select Version, Timestamp, Signature, Certificate, SignatureAlgorithm from COMPUTERS where ComputerID = ?");
    for (const uint64_t id : computerIDs) {
        std::vector<MailboxFileReference> files;
        SQLite::bind(references, 1, id);
        for (SQLite::Stepper step(references); step.HasRow(); step.step())
            files.emplace_back(SQLite::column<uint64_t>(references, 0),
                               SQLite::column<std::vector<unsigned char>>(references, 1));
        sqlite3_reset(references);
        SQLite::bind(computers, 1, id);
        SQLite::Stepper step(computers);
        // The column numbers follow the select while the arguments follow the constructor, so the
        // algorithm (column 4) is passed ahead of the certificate (column 3). Changing the select
        // means renumbering here.
        if (step.HasRow())
            response.computers.emplace_back(id, SQLite::column<ManyVersion>(computers, 0),
                                            SQLite::column<Instant>(computers, 1),
                                            SQLite::column<std::vector<unsigned char>>(computers, 2),
                                            SQLite::column<int32_t>(computers, 4),
                                            SQLite::column<uint32_t>(computers, 3), std::move(files));
        sqlite3_reset(computers);
    }
    SQLite::AutoStmt fileRows = SQLite::prepare(db, "select SHA1, Attributes from FILES where FileID = ?");
    for (const uint64_t fileID : ReferencedFiles(response.computers)) {
        SQLite::bind(fileRows, 1, fileID);
        SQLite::Stepper step(fileRows);
        if (step.HasRow()) {
            // Both values point into the current row, and SQLite keeps that memory only until the
            // statement is stepped or reset, so the MailboxFile has to be built before the reset
            // below.
            const UStringRef<UTF8> hex = SQLite::column<UStringRef<UTF8>>(fileRows, 0);
            const ConstData attributes = SQLite::column_blob(fileRows, 1);
            response.files[fileID] = MailboxFile(fileID, MakeOpenSSLHashValueFromHex(MailboxBytes(hex), kMailboxSHA1Algorithm),
                                                 ReadAttributes(attributes));
        }
        sqlite3_reset(fileRows);
    }
    // One computer with another algorithm is enough to leave the response at the version its
    // constructor gave it.
    bool allSHA1 = true;
    for (const auto& computer : response.computers)
        allSHA1 = allSHA1 && computer.signatureAlgorithm == kMailboxSHA1Algorithm;
    if (allSHA1)
        response.version = 1;
    return response;
}

// An ID that has a row, or comes twice in the list, is ignored by the insert, so a gathered
// mailbox is not overwritten. For MakeRequest a placeholder looks like a missing row, but
// HasGathered and AllComputerIDs count it.
void RelayMailboxDatabase::CreateMailboxesIfNotExist(const std::vector<uint64_t>& computerIDs)
{
    SQLite::AutoDatabase db = Open(m_file);
    SQLite::Transaction transaction(db);
    SQLite::AutoStmt statement = SQLite::prepare(db,
        "insert or ignore into COMPUTERS ( ComputerID, Version, Timestamp, Certificate, SignatureAlgorithm ) values "
        "( ?, ?, ?, ?, ? )");
    for (const uint64_t id : computerIDs) {
        SQLite::bind(statement, 1, id);
        SQLite::bind(statement, 2, ManyVersion());
        SQLite::bind(statement, 3, Instant());
        SQLite::bind(statement, 4, uint32_t(0));
        SQLite::bind(statement, 5, int32_t(0));
        SQLite::Stepper{statement};
        sqlite3_reset(statement);
    }
    statement = SQLite::AutoStmt();
    transaction.Commit();
}

// Placeholders are included, and without an order clause the sequence is not guaranteed.
std::vector<uint64_t> RelayMailboxDatabase::AllComputerIDs()
{
    SQLite::AutoDatabase db = Open(m_file);
    return SelectIDs(db, "select ComputerID from COMPUTERS", [](sqlite3_stmt*) {});
}

// For an unknown digest the inner select yields null, which equals nothing, so the result is null.
// When several computers share the file, one of them is returned, with no promise which.
// PollCorruptedMailboxes deletes the file on null.
NullOr<uint64_t> RelayMailboxDatabase::GetComputerIDByFileReferenced(const OpenSSLHashValue& sha1)
{
    SQLite::AutoDatabase db = Open(m_file);
    return First(SelectIDs(db,
                           "select ComputerId from COMPUTER_FILES where COMPUTER_FILES.FileID = ( select FileID from "
                           "FILES where SHA1 = ? ) limit 1",
                           [&](sqlite3_stmt* s) { BindHex(s, 1, sha1); }));
}

// Placeholders are stored with certificate 0, so a search for 0 can find one of them.
NullOr<uint64_t> RelayMailboxDatabase::GetComputerIDByCertificate(uint32_t certificate)
{
    SQLite::AutoDatabase db = Open(m_file);
    return First(SelectIDs(db, "select ComputerId from COMPUTERS where COMPUTERS.Certificate = ? limit 1",
                           [&](sqlite3_stmt* s) { SQLite::bind(s, 1, certificate); }));
}

// One transaction covers all three deletions, so a failure cannot leave references without their
// computer. IDs without rows delete nothing, and files on disk are not touched here.
void RelayMailboxDatabase::Delete(const std::vector<uint64_t>& computerIDs)
{
    SQLite::AutoDatabase db = Open(m_file);
    SQLite::Transaction transaction(db);
    for (const char* sql : {"delete from COMPUTERS where ComputerID = ?", "delete from COMPUTER_FILES where ComputerID = ?"}) {
        SQLite::AutoStmt statement = SQLite::prepare(db, sql);
        for (const uint64_t id : computerIDs) {
            SQLite::bind(statement, 1, id);
            SQLite::Stepper{statement};
            sqlite3_reset(statement);
        }
    }
    // Has to run after the references are gone. If computers 1 and 2 both name file 9, deleting 1
    // keeps the row and deleting 2 later removes it. It is not limited to the given computers, so
    // it also clears rows that Commit left without a reference.
    SQLite::exec(db, "delete from FILES where not exists ( select * from COMPUTER_FILES where COMPUTER_FILES.FileID = "
                     "FILES.FileID )");
    transaction.Commit();
}

// Looks in FILES alone, not in COMPUTER_FILES, so a row whose last reference was replaced still
// counts until Delete sweeps it. A digest that carries no algorithm is looked up like a SHA-1 one.
bool RelayMailboxDatabase::IsFileReferenced(const OpenSSLHashValue& sha1)
{
    if (sha1.HasAlgorithm() && sha1.AlgorithmOrZero() != kMailboxSHA1Algorithm)
        return false;
    SQLite::AutoDatabase db = Open(m_file);
    return !SelectIDs(db, "select FileID from FILES where SHA1 = ?", [&](sqlite3_stmt* s) { BindHex(s, 1, sha1); })
                .empty();
}

// Everything in the response is stored or nothing is, so a computer's new version never appears
// without its new file list. A response that failed to store can therefore be asked for again from
// the old versions.
void RelayMailboxDatabase::Commit(const MailboxResponse& response)
{
    SQLite::AutoDatabase db = Open(m_file);
    SQLite::Transaction transaction(db);
    if (!response.actionSiteEpoch.IsNull()) {
        // The table has no key to replace by, so the old row is deleted first; this keeps it at
        // one row, the one ActionSiteEpoch reads. A response without an epoch leaves the stored
        // one alone.
        SQLite::exec(db, "delete from ACTIONSITE_EPOCH");
        SQLite::AutoStmt epoch = SQLite::prepare(db, "insert into ACTIONSITE_EPOCH ( ActionSiteEpoch ) values ( ? )");
        SQLite::bind(epoch, 1, response.actionSiteEpoch.Value());
        SQLite::Stepper{epoch};
    }
    {
        SQLite::AutoStmt files =
            SQLite::prepare(db, "insert or replace into FILES ( FileID, SHA1, Attributes ) values ( ?, ?, ? )");
        for (const auto& entry : response.files) {
            const MailboxFile& file = entry.second;
            SQLite::bind(files, 1, file.fileID);
            BindHex(files, 2, file.sha1);
            const std::string attributes = AttributeBlob(file.attributes);
            // SQLITE_TRANSIENT makes SQLite take its own copy, since the string is destroyed at
            // the end of this pass while the statement lives on.
            SQLite::bind_blob(files, 3, ConstData(attributes.data(), attributes.size()), SQLITE_TRANSIENT);
            SQLite::Stepper{files};
            sqlite3_reset(files);
        }
    }
    SQLite::AutoStmt computers = SQLite::prepare(db,
        "insert or replace into COMPUTERS ( ComputerID, Version, Timestamp, Signature, Certificate, SignatureAlgorithm "
        ") values ( ?, ?, ?, ?, ?, ? )");
    SQLite::AutoStmt clear = SQLite::prepare(db, "delete from COMPUTER_FILES where ComputerID = ?");
    SQLite::AutoStmt references =
        SQLite::prepare(db, "insert into COMPUTER_FILES ( ComputerID, FileID, EncryptedData ) values ( ?, ?, ? )");
    // Each mailbox is replaced, not merged: with files 1 and 2 stored and 2 and 3 arriving, the
    // references afterwards are 2 and 3. The FILES row of 1 stays until a Delete.
    for (const auto& computer : response.computers) {
        SQLite::bind(computers, 1, computer.computerID);
        SQLite::bind(computers, 2, computer.version);
        SQLite::bind(computers, 3, computer.timestamp);
        SQLite::bind(computers, 4, computer.signature);
        SQLite::bind(computers, 5, computer.certificate);
        SQLite::bind(computers, 6, computer.signatureAlgorithm);
        SQLite::Stepper{computers};
        sqlite3_reset(computers);
        // A reset keeps the bound values; clearing sets them to null, so nothing of this computer,
        // such as its signature, remains for the next one.
        sqlite3_clear_bindings(computers);
        SQLite::bind(clear, 1, computer.computerID);
        SQLite::Stepper{clear};
        sqlite3_reset(clear);
        // A file named twice would break the table's key and so the whole batch on every poll.
        std::set<uint64_t> seen;
        for (const auto& reference : computer.files) {
            // The insert reports false for an ID already seen, so the first entry and its
            // encrypted data are the ones kept.
            if (!seen.insert(reference.fileID).second) {
                Log(U8("critical"), "Mailbox of computer " + std::to_string(computer.computerID) + " lists file " +
                                    std::to_string(reference.fileID) + " more than once; the repeat is skipped");
                continue;
            }
            SQLite::bind(references, 1, computer.computerID);
            SQLite::bind(references, 2, reference.fileID);
            SQLite::bind(references, 3, reference.encryptedData);
            SQLite::Stepper{references};
            sqlite3_reset(references);
            sqlite3_clear_bindings(references);
        }
    }
    // All three are released ahead of the commit, which SQLite refuses while a write statement is
    // unfinished.
    computers = SQLite::AutoStmt();
    clear = SQLite::AutoStmt();
    references = SQLite::AutoStmt();
    transaction.Commit();
}

// Empties the tables but keeps them, so the schema stays valid and the store is usable at once.
// With the epoch gone, the next MakeRequest sends none.
void RelayMailboxDatabase::Reset()
{
    SQLite::AutoDatabase db = Open(m_file);
    SQLite::Transaction transaction(db);
    for (const char* sql : {"delete from COMPUTERS", "delete from COMPUTER_FILES", "delete from FILES",
                            "delete from ACTIONSITE_EPOCH", "delete from DBINFO"})
        SQLite::exec(db, sql);
    transaction.Commit();
}

// Null until a Commit has brought an epoch, and again after Reset. The stored instant is handed
// out in GMT.
NullOr<TimeObject> RelayMailboxDatabase::ActionSiteEpoch()
{
    SQLite::AutoDatabase db = Open(m_file);
    SQLite::AutoStmt statement = SQLite::prepare(db, "select ActionSiteEpoch from ACTIONSITE_EPOCH limit 1");
    SQLite::Stepper step(statement);
    if (!step.HasRow())
        return NullOr<TimeObject>();
    return NullOr<TimeObject>(TimeObject(SQLite::column<Instant>(statement, 0), TimeZone::GMT()));
}

// A fixed answer; the store is not opened.
void RelayMailboxDatabase::GetDsaInfo(uint8_t& index, bool& isDsa)
{
    index = 0;
    isDsa = false;
}
