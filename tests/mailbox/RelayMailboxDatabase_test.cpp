/*
 * Tests RelayMailboxDatabase against real SQLite files in a temporary directory: creating and
 * upgrading the schema, replacing a file whose schema does not fit, storing and reading mailboxes,
 * and recovering after a writer is killed during its commit. The fixture prepares files with the
 * sqlite3 tool and inspects them through separate connections. A store does its schema work when
 * it is opened, which is why several tests just open one and compare the log lines and the
 * resulting schema.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MailboxTestSupport.h"
#include "logging/RecordingLogWriter.h"
#include "mailbox/RelayMailboxDatabase.h"
#include "platform/FileOperations.h"
#include "platform/SQLite.h"

using namespace mailboxtest;

namespace {

// The schema as SQLite keeps it, spelled out here apart from the code's constant.
const std::string reference =
    "CREATE TABLE ACTIONSITE_EPOCH(    ActionSiteEpoch integer not null);"
    "CREATE TABLE COMPUTERS(    ComputerID  integer not null,    Version     blob not null,    Timestamp   integer not "
    "null,    Signature   blob,    Certificate integer not null, SignatureAlgorithm integer default 64 not null,    "
    "primary key ( ComputerID ));"
    "CREATE TABLE COMPUTER_FILES(    ComputerID integer not null,    FileID integer not null,    EncryptedData blob,  "
    "  primary key ( ComputerID, FileID ));"
    "CREATE TABLE DBINFO(    Name  text,    Value integer,    primary key ( Name ));"
    "CREATE TABLE FILES(    FileID     integer not null,    SHA1       text not null,    Attributes blob not null,    "
    "primary key ( FileID ));"
    "CREATE INDEX IX_COMPUTER_FILES on COMPUTER_FILES ( FileID );"
    "CREATE INDEX IX_FILE_SHA1 on FILES ( SHA1 );";

// The older form: no DBINFO, COMPUTERS without SignatureAlgorithm.
const std::string olderForm =
    "CREATE TABLE ACTIONSITE_EPOCH(    ActionSiteEpoch integer not null);\n"
    "CREATE TABLE COMPUTERS(    ComputerID  integer not null,    Version     blob not null,    Timestamp   integer not "
    "null,    Signature   blob,    Certificate integer not null,    primary key ( ComputerID ));\n"
    "CREATE TABLE COMPUTER_FILES(    ComputerID integer not null,    FileID integer not null,    EncryptedData blob,  "
    "  primary key ( ComputerID, FileID ));\n"
    "CREATE TABLE FILES(    FileID     integer not null,    SHA1       text not null,    Attributes blob not null,    "
    "primary key ( FileID ));\n"
    "CREATE INDEX IX_COMPUTER_FILES on COMPUTER_FILES ( FileID );\n"
    "CREATE INDEX IX_FILE_SHA1 on FILES ( SHA1 );\n"
    "INSERT INTO COMPUTERS VALUES (1001, X'020100000002000000', 1797000000, X'5349', 5);\n"
    "INSERT INTO FILES VALUES (7, '0a1b2c3d4e5f60718293a4b5c6d7e8f901234567', X'010000000400000053697a650100000039');\n"
    "INSERT INTO COMPUTER_FILES VALUES (1001, 7, NULL);\n"
    "INSERT INTO ACTIONSITE_EPOCH VALUES (1796000000);\n";

class MailboxDatabaseTest : public ::testing::Test {
protected:
    FileLocation Base() const { return FileLocation(Ref(dir.File("mailbox"))); }
    std::string DatabasePath() const { return dir.File("mailbox/Mailboxes.db"); }

    // Each row becomes one string with its values joined by a bar, for example VERSION|4; an SQL
    // NULL appears as the word NULL.
    std::vector<std::string> Rows(const std::string& select) const
    {
        SQLite::AutoDatabase db = SQLite::open_db(DatabasePath().c_str());
        std::vector<std::string> rows;
        SQLite::exec(db, select.c_str(), &Collect, &rows);
        return rows;
    }
    std::string Schema() const
    {
        SQLite::AutoDatabase db = SQLite::open_db(DatabasePath().c_str());
        return SQLite::DatabaseSchema(db);
    }
    // Runs Debian's sqlite3 on the database with the script.
    void Sqlite3(const std::string& script) const
    {
        // sqlite3 creates the database file but not its directory. The result of mkdir is ignored,
        // since the directory may exist from an earlier call.
        mkdir(dir.File("mailbox").c_str(), 0700);
        WriteFile(dir.File("script.sql"), script);
        // -bail makes the tool stop at the first SQL error with a nonzero status. ASSERT_EQ leaves
        // only this helper; the test that called it goes on, already marked as failed.
        ASSERT_EQ(RunCommand("sqlite3 -bail '" + DatabasePath() + "' < '" + dir.File("script.sql") + "'"), 0);
    }
    // Opens the store, returning the log lines it wrote.
    std::vector<std::string> Open()
    {
        RecordingLogWriter writer({"debug", "critical"});
        {
            // Declared before the store, so it is destroyed after it and lines written while the
            // store closes are recorded too. The block ends before the lines are read.
            LoggingScope logging(writer);
            RelayMailboxDatabase store(Base());
        }
        return writer.Lines();
    }

    TemporaryDirectory dir;

private:
    // SQLite calls this once per row. A C callback cannot be an ordinary member, so the vector
    // arrives through the untyped pointer. Returning anything but 0 would abort the query.
    static int Collect(void* out, int n, char** values, char**)
    {
        std::string row;
        for (int i = 0; i < n; ++i)
            row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
        static_cast<std::vector<std::string>*>(out)->push_back(row);
        return 0;
    }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(MailboxDatabaseTest, NewFileGetsTheReferenceSchemaAndVersion)
{
    EXPECT_EQ(Open(), Lines({"debug|Initializing empty mailbox database"}));
    // The constant and then the file are compared with the text written out above, so a change to
    // the schema has to be made in both places.
    EXPECT_EQ(std::string(RelayMailboxDatabase::referenceSchema), reference);
    EXPECT_EQ(Schema(), reference);
    EXPECT_EQ(Rows("select Name, Value from DBINFO"), Lines({"VERSION|4"}));
    EXPECT_EQ(Open(), Lines());  // an unchanged file is left as it is
}

TEST_F(MailboxDatabaseTest, OlderFileFromTheSqliteToolIsUpgradedInPlace)
{
    Sqlite3(olderForm);
    EXPECT_EQ(Open(), Lines({"critical|Upgrading mailbox database schema"}));
    // SQLite 3.40 rewrites the COMPUTERS text to exactly the reference form.
    EXPECT_EQ(Schema(), reference);
    EXPECT_EQ(Rows("select Name, Value from DBINFO"), Lines({"VERSION|4"}));
    // The older row has no SignatureAlgorithm, so the new column's default fills in 64; the other
    // values must come through unchanged.
    EXPECT_EQ(Rows("select ComputerID, hex(Version), Timestamp, hex(Signature), Certificate, SignatureAlgorithm "
                   "from COMPUTERS"),
              Lines({"1001|020100000002000000|1797000000|5349|5|64"}));

    RelayMailboxDatabase store(Base());
    const MailboxResponse r = store.GetMailboxes({1001});
    // With 64 as the only algorithm the response has version 1. The epoch is stored in seconds, so
    // 1796000000 comes back as that number times 1000000 microseconds.
    EXPECT_EQ(r.version, 1u);
    ASSERT_EQ(r.computers.size(), 1u);
    EXPECT_EQ(ConstManyVersionRef(r.computers[0].version), ConstManyVersionRef(Version({1, 2})));
    ASSERT_EQ(r.files.count(7), 1u);
    EXPECT_EQ(Str(r.files.at(7).attributes.at(0).name.Ref()), "Size");
    EXPECT_EQ(Str(r.files.at(7).attributes.at(0).value.Ref()), "9");
    EXPECT_EQ(r.actionSiteEpoch.Value(), Instant(1796000000LL * 1000000));
}

TEST_F(MailboxDatabaseTest, VersionThreeGetsOnlyTheNewColumn)
{
    // DBINFO is there with version 3 but COMPUTERS still lacks SignatureAlgorithm, so the upgrade
    // has to add the column and cope with an existing DBINFO.
    Sqlite3(olderForm + "CREATE TABLE DBINFO(    Name  text,    Value integer,    primary key ( Name ));\n"
                        "INSERT INTO DBINFO VALUES ('VERSION', 3);\n");
    EXPECT_EQ(Open(), Lines({"critical|Upgrading mailbox database schema"}));
    EXPECT_EQ(Schema(), reference);
    EXPECT_EQ(Rows("select ComputerID, SignatureAlgorithm from COMPUTERS"), Lines({"1001|64"}));
}

TEST_F(MailboxDatabaseTest, AnyOtherSchemaCostsTheFile)
{
    const std::string extraColumn = "CREATE TABLE COMPUTERS(ComputerID integer, Extra text);";
    const std::string dbinfo = "CREATE TABLE DBINFO(    Name  text,    Value integer,    primary key ( Name ));";
    // The schema is judged after the upgrade attempt, so in the first case SignatureAlgorithm and
    // DBINFO have been added before the file is rejected. The statements are not listed in order
    // of creation: DBINFO comes before STRAY although it was created later.
    const struct {
        const char* name;
        std::string script;
        std::string judged;  // the schema after the upgrade steps, as logged
    } cases[] = {
        {"an extra column", extraColumn + "INSERT INTO COMPUTERS VALUES (5, 'x');",
         "CREATE TABLE COMPUTERS(ComputerID integer, Extra text, SignatureAlgorithm integer default 64 not null);" +
             dbinfo},
        // The upgrade cannot alter a missing table; the file is still replaced.
        {"no COMPUTERS table", "CREATE TABLE STRAY(x integer);", dbinfo + "CREATE TABLE STRAY(x integer);"},
        // Half a reference schema without DBINFO: the new column is there already.
        {"half a reference schema",
         "CREATE TABLE COMPUTERS(    ComputerID  integer not null,    Version     blob not null,    Timestamp   "
         "integer not null,    Signature   blob,    Certificate integer not null, SignatureAlgorithm integer default "
         "64 not null,    primary key ( ComputerID ));",
         "CREATE TABLE COMPUTERS(    ComputerID  integer not null,    Version     blob not null,    Timestamp   "
         "integer not null,    Signature   blob,    Certificate integer not null, SignatureAlgorithm integer default "
         "64 not null,    primary key ( ComputerID ));" + dbinfo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory. Without removing the previous database, the script would
        // run on the reference schema the last case left, where COMPUTERS already exists.
        ForceNonexistence(FileLocation(Ref(DatabasePath())));
        Sqlite3(c.script + "\n");
        EXPECT_EQ(Open(), Lines({"critical|Upgrading mailbox database schema",
                                 "critical|Bad mailbox database schema: " + c.judged,
                                 "critical|Deleting and re-initializing mailbox database"}));
        EXPECT_EQ(Schema(), reference);
        EXPECT_EQ(Rows("select * from COMPUTERS"), Lines());
        EXPECT_EQ(Rows("select Name, Value from DBINFO"), Lines({"VERSION|4"}));
    }
}

TEST_F(MailboxDatabaseTest, CommitAndReadBack)
{
    RelayMailboxDatabase store(Base());
    const MailboxResponse sample = SampleResponse();
    store.Commit(sample);
    EXPECT_TRUE(store.GetMailboxes({1001, 1002}) == sample);  // 1001 signs with SHA-256: version 2

    // Only SHA-1 computers, or none at all: version 1.
    const MailboxResponse sha1Only = store.GetMailboxes({1002, 4242});
    EXPECT_EQ(sha1Only.version, 1u);
    ASSERT_EQ(sha1Only.computers.size(), 1u);
    EXPECT_TRUE(sha1Only.files.empty());
    EXPECT_EQ(store.GetMailboxes({}).version, 1u);
    EXPECT_EQ(store.GetMailboxes({1002, 1002}).computers.size(), 2u);

    EXPECT_EQ(store.GetVersions({4242, 1001}), std::vector<MailboxVersion>({{1001, Version({3, 0, 7})}}));
    EXPECT_EQ(ConstManyVersionRef(store.GetVersion(4242)), ConstManyVersionRef(ManyVersion()));
    std::vector<MailboxVersion> clients = {{1001, Version({4})}};
    // MakeRequest takes over the client versions and leaves the caller's vector empty. An unknown
    // computer is listed with a zero version, not left out as in GetVersions, and 1001 comes
    // before 4242 although it was asked for second.
    const MailboxRequest request = store.MakeRequest({4242, 1001}, clients);
    EXPECT_TRUE(clients.empty());
    EXPECT_EQ(request.clientVersions, std::vector<MailboxVersion>({{1001, Version({4})}}));
    EXPECT_EQ(request.mailboxVersions,
              std::vector<MailboxVersion>({{1001, Version({3, 0, 7})}, {4242, ManyVersion()}}));
    EXPECT_EQ(request.actionSiteEpoch.Value(), sample.actionSiteEpoch.Value());

    const OpenSSLHashValue first = sample.files.at(7).sha1;
    EXPECT_TRUE(store.IsFileReferenced(first));
    // The algorithm is part of the lookup: the same bytes tagged 672 instead of 64 are another
    // hash and find nothing.
    EXPECT_FALSE(store.IsFileReferenced(OpenSSLHashValue(first.Bytes(), 672)));
    EXPECT_EQ(store.GetComputerIDByFileReferenced(first).Value(), 1001u);
    EXPECT_TRUE(store.GetComputerIDByFileReferenced(SHA1("1111111111111111111111111111111111111111")).IsNull());
    EXPECT_EQ(store.GetComputerIDByCertificate(6).Value(), 1002u);
    EXPECT_TRUE(store.GetComputerIDByCertificate(99).IsNull());

    // Without an epoch the stored one stays; a re-commit replaces the references.
    MailboxResponse update;
    update.computers.push_back(sample.computers[0]);
    // Drops the reference to file 9 and keeps the one to file 7. Committing 1001 again has to
    // remove the old reference rows, or both would be read back.
    update.computers[0].files.resize(1);
    store.Commit(update);
    EXPECT_EQ(store.GetMailbox(1001).computers.at(0).files.size(), 1u);
    EXPECT_FALSE(store.ActionSiteEpoch().IsNull());

    store.Delete({1001});
    EXPECT_FALSE(store.HasGathered(1001));
    EXPECT_EQ(store.AllComputerIDs(), std::vector<uint64_t>({1002}));
    EXPECT_FALSE(store.IsFileReferenced(first));  // no reference left: the file record went too
}

TEST_F(MailboxDatabaseTest, PlaceholdersAndReset)
{
    RelayMailboxDatabase store(Base());
    store.Commit(SampleResponse());
    store.CreateMailboxesIfNotExist({2000, 1002});
    // A placeholder already counts here, although its version is zero and nothing was received for
    // it.
    EXPECT_TRUE(store.HasGathered(2000));
    const MailboxResponse placeholder = store.GetMailbox(2000);
    EXPECT_EQ(placeholder.version, 2u);
    ASSERT_EQ(placeholder.computers.size(), 1u);
    EXPECT_EQ(placeholder.computers[0].signatureAlgorithm, 0);
    EXPECT_EQ(ConstManyVersionRef(placeholder.computers[0].version), ConstManyVersionRef(ManyVersion()));
    EXPECT_EQ(store.GetMailbox(1002).computers.at(0).certificate, 6u);  // the existing row stayed

    // Reset empties the tables but keeps them, so the selects still work. The version row goes
    // too; the next open writes it again and logs nothing, because the schema itself needs no
    // change.
    store.Reset();
    for (const char* table : {"COMPUTERS", "COMPUTER_FILES", "FILES", "ACTIONSITE_EPOCH", "DBINFO"})
        EXPECT_EQ(Rows(std::string("select * from ") + table), Lines()) << table;
    EXPECT_TRUE(store.ActionSiteEpoch().IsNull());
    EXPECT_EQ(Open(), Lines());
    EXPECT_EQ(Rows("select Name, Value from DBINFO"), Lines({"VERSION|4"}));
}

TEST_F(MailboxDatabaseTest, AFileListedTwiceIsStoredOnceAndTheBatchCommits)
{
    RelayMailboxDatabase store(Base());
    MailboxResponse response = SampleResponse();
    // File 7 is already in the list with other data. Computer and file form the primary key of
    // COMPUTER_FILES, so a second row cannot be stored; the first one stays, and the rest of the
    // batch is committed.
    response.computers[0].files.push_back({7, Bytes("again")});
    RecordingLogWriter writer({"critical"});
    {
        LoggingScope logging(writer);
        store.Commit(response);
    }
    EXPECT_EQ(writer.Lines(),
              Lines({"critical|Mailbox of computer 1001 lists file 7 more than once; the repeat is skipped"}));
    EXPECT_TRUE(store.GetMailboxes({1001, 1002}) == SampleResponse());
}

// A writer killed inside its commit leaves the rows it was replacing: SQLite's journal rolls it back.
TEST_F(MailboxDatabaseTest, WriterKilledMidCommitLeavesTheOldRows)
{
    std::vector<uint64_t> ids = {1001, 1002};
    {
        MailboxResponse many = SampleResponse();
        // 2000 signatures of 100 bytes make 200000 bytes, so replacing these rows later touches
        // many database pages and fills the journal.
        for (uint64_t id = 1; id <= 2000; ++id) {
            many.computers.emplace_back(id, Version({1}), Instant(0), Bytes(std::string(100, 's')), 64, 1,
                                        std::vector<MailboxFileReference>{{id, Bytes("old")}});
            ids.push_back(id);
        }
        // The store is a temporary, closed at the end of the statement, as is the one that reads
        // the rows back. No open SQLite connection is carried across the fork; the child opens its
        // own.
        RelayMailboxDatabase(Base()).Commit(many);
    }
    const MailboxResponse before = RelayMailboxDatabase(Base()).GetMailboxes(ids);

    // The child opens the store (which writes its version row), then waits for the go.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        MailboxResponse replacement;
        for (uint64_t id = 1; id <= 2000; ++id)
            replacement.computers.emplace_back(id, Version({9}), Instant(0), Bytes(std::string(100, 'n')), 64, 1,
                                               std::vector<MailboxFileReference>{{id, Bytes("new")}});
        replacement.computers.emplace_back(1001, Version({9}), Instant(0));
        RelayMailboxDatabase store(Base());
        char byte = 'r';
        // Status 2 marks a broken handshake. _exit ends the forked copy without running the exit
        // handlers and cleanup of the test program.
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1)
            _exit(2);
        store.Commit(replacement);
        _exit(0);
    }
    char byte = 0;
    // The child must have finished opening the store first; its write of the version row would
    // otherwise meet the reader's lock.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // A reader's open transaction holds the shared lock, so the writer stops in the busy wait of its commit.
    SQLite::AutoDatabase reader = SQLite::open_db(DatabasePath().c_str());
    // A deferred transaction takes no lock by itself. The select that follows takes the shared
    // lock, which stays until the rollback below, and only then may the writer get the go.
    SQLite::exec(reader, "begin deferred transaction");
    SQLite::exec(reader, "select count(*) from COMPUTERS");
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);

    // Wait until the writer sleeps in SQLite's busy handler.
    const std::string journal = DatabasePath() + "-journal";
    const std::string syscall = "/proc/" + std::to_string(child) + "/syscall";
    bool waiting = false;
    // 300000 rounds of 100 microseconds give the writer at least 30 seconds. Both signs are
    // needed: a journal with content shows that writing has begun, and the syscall number shows
    // that the process sleeps. Syscall numbers differ between architectures, so the accepted ones
    // must fit the platform of the test.
    for (int i = 0; i < 300000 && !waiting; ++i) {
        struct stat st {};
        std::ifstream in(syscall);
        long number = -1;
        in >> number;
        waiting = stat(journal.c_str(), &st) == 0 && st.st_size > 0 && (number == 230 || number == 35);
        if (!waiting) {
            int status = 0;
            // WNOHANG returns 0 while the child is alive, so an early end fails the test at once
            // instead of using up the loop.
            ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the writer ended before it was stopped";
            usleep(100);
        }
    }
    ASSERT_TRUE(waiting);
    // The journal holds the pages of the whole batch: the writer was stopped at its commit, with every row
    // written inside one transaction, not after its first statement.
    struct stat st {};
    ASSERT_EQ(stat(journal.c_str(), &st), 0);
    // The journal keeps the old content of changed pages. The replaced signatures alone are well
    // over 65536 bytes, whereas a single row would touch only a few pages.
    EXPECT_GT(st.st_size, 64 * 1024);
    // SIGKILL cannot be caught, so the writer gets no chance to roll back or to delete its
    // journal.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The shared lock has to go before the store is opened again, because playing back the journal
    // needs the file exclusively.
    SQLite::exec(reader, "rollback transaction");
    reader.Close();

    EXPECT_EQ(stat(journal.c_str(), &st), 0);  // the hot journal the killed writer left
    // Opening the file again lets SQLite find the journal and restore the old pages, so neither
    // version 9 nor the new data may appear in the rows read next.
    RelayMailboxDatabase store(Base());
    EXPECT_TRUE(store.GetMailboxes(ids) == before);
}
