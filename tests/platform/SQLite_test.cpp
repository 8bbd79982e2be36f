/*
 * Runs the SQLite wrapper against real database files: error texts, opening, typed binds and
 * column reads, schema text, transactions and commit retries. The main fixture opens a file in a
 * temporary directory and creates a one-column table; its helpers push a value in through a typed
 * bind or pull one out through a typed column read. The contention fixture adds two more
 * connections to the same file, so that a read lock held by one makes the commit of another fail
 * on demand. Pauses between commit attempts go to a replaceable sleeper that records them, so the
 * back-off is checked without being waited out.
 */
#include "platform/SQLite.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FileTestSupport.h"

namespace {

// Copies by length, so the text needs no terminator and may hold zero bytes.
std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

// Turns a thrown SQLite::Error into its text. Other exception types pass through and fail the
// test, and the fallback text holds no result code, so a search for one fails when nothing was
// thrown.
std::string ErrorText(const std::function<void()>& body)
{
    try {
        body();
    } catch (const SQLite::Error& e) {
        return Str(e.uwhat());
    }
    return "no error";
}

class SQLiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TimeInterval counts microseconds here, so 10000 is a busy timeout of 10 ms. That keeps
        // the lock conflicts of the contention tests short.
        db = OpenSQLiteDatabase(dir.Location("test.db"), TimeInterval(10000));
        // The column has no declared type, so SQLite applies no affinity and typeof(v) shows the
        // type that the binder really chose.
        SQLite::exec(db, "create table t (v)");
    }

    // Inserts one value through the typed binder and reads back (typeof(v), v as text).
    template <class T>
    std::pair<std::string, std::string> Store(const T& value)
    {
        // The select below has no order or filter, so older rows must be gone for it to find the
        // value just stored.
        SQLite::exec(db, "delete from t");
        SQLite::AutoStmt insert = SQLite::prepare(db, "insert into t (v) values (?)");
        SQLite::bind(insert, 1, value);
        // Constructing a Stepper runs the first step, which completes an insert. Get() matters:
        // SQLite::Stepper(insert); would declare a new variable named insert instead of making a
        // temporary.
        SQLite::Stepper(insert.Get());
        SQLite::AutoStmt query = SQLite::prepare(db, "select typeof(v), v from t");
        SQLite::Stepper row(query);
        EXPECT_TRUE(row.HasRow());
        const unsigned char* text = SQLite::column_text(query, 1);
        return {Str(SQLite::column<UStringRef<UTF8>>(query, 0)), text ? reinterpret_cast<const char*>(text) : "(null)"};
    }

    // Runs a query of one column and hands its first row to the reader.
    template <class T>
    T Read(const char* sql)
    {
        SQLite::AutoStmt query = SQLite::prepare(db, sql);
        SQLite::Stepper row(query);
        EXPECT_TRUE(row.HasRow());
        return SQLite::column<T>(query, 0);
    }

    // Declared before db and so destroyed after it: the connection goes first, then the directory
    // that holds its file.
    filetest::TempDir dir;
    SQLite::AutoDatabase db;
};

TEST(SQLiteError, TextCarriesBothPartsOfTheResultCode)
{
    // The text shows the code as its upper bits, a dash and its low byte. 5 gives 0-5; 266 is 1 *
    // 256 + 10 and gives 1-10; 2067 is 8 * 256 + 19 and gives 8-19.
    EXPECT_EQ(Str(SQLite::Error(5, U8("database is locked")).uwhat()), "database is locked (SQLite error 0-5)");
    EXPECT_EQ(Str(SQLite::Error(266, U8("disk I/O error")).uwhat()), "disk I/O error (SQLite error 1-10)");
    EXPECT_EQ(std::string(SQLite::Error(2067, U8("x")).what()), "x (SQLite error 8-19)");
    EXPECT_EQ(SQLite::Error(266, U8("y")).Code(), 266u);
    // Code 0 means success, so nothing is thrown and a null connection is accepted.
    EXPECT_NO_THROW(SQLite::ThrowError(0, static_cast<sqlite3*>(nullptr)));
}

TEST(SQLiteOpen, BusyTimeOutFromTheInterval)
{
    EXPECT_EQ(SQLiteBusyTimeoutMilliseconds(TimeInterval(INT64_MAX)), 2147483647);
    EXPECT_EQ(SQLiteBusyTimeoutMilliseconds(TimeInterval(2500000)), 2500);
    // Microseconds are cut down to whole milliseconds, not rounded: 2500999 gives 2500.
    EXPECT_EQ(SQLiteBusyTimeoutMilliseconds(TimeInterval(2500999)), 2500);
    EXPECT_EQ(SQLiteBusyTimeoutMilliseconds(TimeInterval(0)), 0);
    // Too long for SQLite's int: as long as it can wait, not a wrapped value.
    EXPECT_EQ(SQLiteBusyTimeoutMilliseconds(TimeInterval(int64_t(1) << 50)), 2147483647);
}

TEST(SQLiteOpen, ReadOnlyAndMissingFiles)
{
    filetest::TempDir dir;
    {
        // The writing connection lives in its own scope, so the table exists and this connection
        // is gone before the file is opened read-only.
        SQLite::AutoDatabase rw = OpenSQLiteDatabase(dir.Location("a.db"), TimeInterval(INT64_MAX));
        SQLite::exec(rw, "create table t (v); insert into t values (1)");
    }
    SQLite::AutoDatabase ro = OpenSQLiteDatabase(dir.Location("a.db"), TimeInterval(0), ReadOnlyConnection);
    // Primary code 8 is SQLITE_READONLY: opening succeeds, and the write is what fails.
    EXPECT_NE(ErrorText([&] { SQLite::exec(ro, "insert into t values (2)"); }).find("(SQLite error 0-8)"),
              std::string::npos);
    const std::string missing =
        ErrorText([&] { OpenSQLiteDatabase(dir.Location("missing.db"), TimeInterval(0), ReadOnlyConnection); });
    // 14 is SQLITE_CANTOPEN. A read-only open must fail on a missing file and, as the next check
    // shows, must not create it.
    EXPECT_NE(missing.find("(SQLite error 0-14)"), std::string::npos) << missing;
    EXPECT_FALSE(filetest::Exists(dir / "missing.db"));
    // The default mode creates a missing file, as the fixture relies on, but not missing
    // directories.
    EXPECT_THROW(OpenSQLiteDatabase(dir.Location("no/such/dir.db"), TimeInterval(0)), SQLite::Error);
}

TEST_F(SQLiteTest, StepperAndConstraintViolations)
{
    SQLite::exec(db, "create table u (k integer primary key, name text unique)");
    SQLite::AutoStmt insert = SQLite::prepare(db, "insert into u (name) values (?)");
    SQLite::bind(insert, 1, U8("a"));
    SQLite::Stepper step(insert);
    // An insert returns no rows, so the step made by the constructor already ends in SQLITE_DONE.
    EXPECT_EQ(step.result(), SQLITE_DONE);
    EXPECT_EQ(SQLite::last_insert_rowid(db), 1);
    EXPECT_EQ(SQLite::changes(db), 1);
    // The binding survives the reset, so the same name violates the unique constraint.
    const std::string text = ErrorText([&] { step.reset(); });
    // reset() also steps the statement again, which is why the second insert, and its error,
    // happen inside that call.
    EXPECT_NE(text.find("UNIQUE constraint failed"), std::string::npos) << text;
    EXPECT_NE(text.find("(SQLite error 8-19)"), std::string::npos) << text;

    SQLite::exec(db, "insert into u (name) values ('b'), ('c')");
    SQLite::AutoStmt query = SQLite::prepare(db, "select name from u order by name");
    std::vector<std::string> names;
    // The constructor has already fetched the first row, so the loop tests before it steps and
    // also copes with an empty result.
    for (SQLite::Stepper row(query); row.HasRow(); row.step())
        names.push_back(Str(SQLite::column<UStringRef<UTF8>>(query, 0)));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Str(SQLite::column_name(query, 0)), "name");
    EXPECT_EQ(SQLite::column_count(query), 1);

    // Unknown tables are found while the statement is compiled, so prepare itself throws, before
    // any step.
    EXPECT_THROW(SQLite::prepare(db, "select nonsense from nowhere"), SQLite::Error);
    EXPECT_THROW(SQLite::exec(db, "not sql"), SQLite::Error);
}

TEST_F(SQLiteTest, TypedBindsStoreTheDocumentedForms)
{
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(Store(true), P("integer", "1"));
    EXPECT_EQ(Store(int32_t(-5)), P("integer", "-5"));
    EXPECT_EQ(Store(uint32_t(4294967295u)), P("integer", "4294967295"));
    // SQLite integers are signed 64-bit, so the all-ones pattern is stored as -1. Reading it back
    // as unsigned long long restores the value.
    EXPECT_EQ(Store(static_cast<unsigned long long>(-1)), P("integer", "-1"));
    EXPECT_EQ(Store(int64_t(-9000000000)), P("integer", "-9000000000"));
    enum class Kind : int8_t { a = -1 };
    // The one-byte enum is widened without its sign: -1 is the byte 0xFF and is stored as 255.
    EXPECT_EQ(Store(Kind::a), P("integer", "255"));
    // Instants are stored as whole seconds; the 999999 microseconds are dropped, not rounded up.
    EXPECT_EQ(Store(Instant(1700000000999999)), P("integer", "1700000000"));
    // An empty string is stored as empty text, while an empty byte vector further down becomes
    // NULL.
    EXPECT_EQ(Store(ConstData()), P("text", ""));
    EXPECT_EQ(Store(ConstData("abc")), P("text", "abc"));
    EXPECT_EQ(Store(std::string("local")), P("text", "local"));
    EXPECT_EQ(Store(UStringRef<UTF8>()), P("text", ""));
    EXPECT_EQ(Store(std::vector<unsigned char>()), P("null", "(null)"));
    // The blob keeps three bytes, but Store reads it as a C string, which ends at the zero after
    // x.
    EXPECT_EQ(Store(std::vector<unsigned char>{'x', 0, 'y'}), P("blob", "x"));
    EXPECT_EQ(Store(NullOr<int32_t>()), P("null", "(null)"));
    EXPECT_EQ(Store(NullOr<int32_t>(7)), P("integer", "7"));
    EXPECT_EQ(Store(NullOrConstRef<int32_t>()), P("null", "(null)"));

    SQLite::exec(db, "delete from t");
    SQLite::AutoStmt insert = SQLite::prepare(db, "insert into t (v) values (?)");
    // The last argument asks for an empty string to be bound as NULL instead of as empty text,
    // which the count below confirms.
    SQLite::Binder<UStringRef<UTF8>>::Bind(insert, 1, UStringRef<UTF8>(), true);
    SQLite::Stepper(insert.Get());
    EXPECT_EQ(Read<int32_t>("select count(*) from t where v is null"), 1);
}

TEST_F(SQLiteTest, TypedColumnsCheckTheirRange)
{
    EXPECT_EQ(Read<int32_t>("select -1"), -1);
    EXPECT_EQ(Read<int32_t>("select -2147483648"), INT32_MIN);
    // One past INT32_MAX. Narrowing must throw instead of wrapping to a negative number.
    EXPECT_THROW(Read<int32_t>("select 2147483648"), std::out_of_range);
    EXPECT_EQ(Read<uint32_t>("select 4294967295"), 4294967295u);
    try {
        Read<uint32_t>("select 4294967296");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "SQLite integer value out of range");
    }
    EXPECT_THROW(Read<uint32_t>("select -1"), std::out_of_range);
    // The 64-bit unsigned read has no range check: the stored bits are taken as they are, the
    // reverse of the bind.
    EXPECT_EQ(Read<unsigned long long>("select -1"), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(Read<long long>("select -9000000000"), -9000000000LL);
    EXPECT_TRUE(Read<bool>("select 2"));
    EXPECT_FALSE(Read<bool>("select 0"));
    EXPECT_EQ(Read<Instant>("select 1700000000").Microseconds(), 1700000000000000LL);
    // Microseconds stored where seconds belong: a time far ahead (or far behind), never one wrapped to some date
    // whose side of now depends on the value.
    for (const long long micro : {1798558119505982LL, 1798558119505983LL, 9000000000000000000LL}) {
        // Taken as seconds, these values times 1000000 exceed int64: 1798558119505982 would need
        // about 1.8e21, against a limit of about 9.2e18.
        EXPECT_GT(Read<Instant>(("select " + std::to_string(micro)).c_str()), Instant::Now()) << micro;
        EXPECT_LT(Read<Instant>(("select " + std::to_string(-micro)).c_str()), Instant::Jan_1_1904_GMT()) << micro;
    }
    EXPECT_TRUE(Read<std::vector<unsigned char>>("select null").empty());
    EXPECT_EQ(Read<std::vector<unsigned char>>("select x'00ff'"), (std::vector<unsigned char>{0, 0xFF}));
    EXPECT_TRUE(Read<NullOr<int32_t>>("select null").IsNull());
    EXPECT_EQ(Read<NullOr<int32_t>>("select 3").Value(), 3);
    // A value that is not NULL still goes through the range check of the inner type.
    EXPECT_THROW(Read<NullOr<uint32_t>>("select -3"), std::out_of_range);
}

TEST_F(SQLiteTest, InstantAndVersionRoundTrip)
{
    SQLite::exec(db, "delete from t");
    ManyVersion version;
    version.parts[0] = 10;
    // A zero part between two others has to survive the round trip as well.
    version.parts[1] = 0;
    version.parts[2] = 7;
    SQLite::AutoStmt insert = SQLite::prepare(db, "insert into t (v) values (?)");
    SQLite::bind(insert, 1, version);
    SQLite::Stepper(insert.Get());
    EXPECT_EQ(Read<ManyVersion>("select v from t"), ConstManyVersionRef(version));
    EXPECT_EQ(Str(Read<UStringRef<UTF8>>("select typeof(v) from t")), "blob");
}

TEST_F(SQLiteTest, SchemaListsTablesThenIndexesByName)
{
    // A database of its own, because the fixture's already holds table t, which would show up in
    // the schema.
    filetest::TempDir other;
    SQLite::AutoDatabase fresh = OpenSQLiteDatabase(other.Location("s.db"), TimeInterval(0));
    EXPECT_EQ(SQLite::DatabaseSchema(fresh), "");
    SQLite::exec(fresh, "create table B (x); create table A (y); create index I on B (x)");
    // B was created before A, so this order comes from sorting. SQLite stores the leading keywords
    // in upper case and keeps the rest as typed, hence the lower-case "on"; each statement ends in
    // a semicolon with no line break.
    EXPECT_EQ(SQLite::DatabaseSchema(fresh), "CREATE TABLE A (y);CREATE TABLE B (x);CREATE INDEX I on B (x);");
}

TEST_F(SQLiteTest, TransactionsCommitRollBackAndRollBackWhenLeftOpen)
{
    {
        SQLite::Transaction tx(db, SQLite::Transaction::immediate);
        SQLite::exec(db, "insert into t values (1)");
        tx.Commit();
        EXPECT_FALSE(tx.IsOpen());
        EXPECT_NO_THROW(tx.CommitWithRetry());  // already committed: nothing happens
    }
    {
        SQLite::Transaction tx(db);
        SQLite::exec(db, "insert into t values (2)");
        tx.Rollback();
    }
    {
        // Neither committed nor rolled back: leaving the scope has to undo the insert.
        SQLite::Transaction tx(db, SQLite::Transaction::exclusive);
        SQLite::exec(db, "insert into t values (3)");
    }
    EXPECT_EQ(Read<int32_t>("select group_concat(v) from t"), 1);
    // Autocommit is on again only when no transaction is left open on the connection.
    EXPECT_EQ(sqlite3_get_autocommit(db), 1);
}

// Kept outside the fixture because RecordPause is a plain function with no object to reach. SetUp
// clears both variables for each test.
std::vector<uint32_t> pauses;
// Optional hook that runs during a pause, so between two commit attempts. A test can release a
// lock there without a second thread.
std::function<void()> onPause;
void RecordPause(uint32_t ms)
{
    pauses.push_back(ms);
    if (onPause)
        onPause();
}

// Works with three connections to one file: the inherited db for checking results, a reader that
// holds a shared lock, and a writer. The shared lock lets the writer begin and insert but blocks
// its commit.
class SQLiteContention : public SQLiteTest {
protected:
    void SetUp() override
    {
        SQLiteTest::SetUp();
        // The reader's select needs a row to stop at, and this must be committed before the reader
        // takes its lock.
        SQLite::exec(db, "insert into t values (1)");
        previous = SQLite::SetCommitRetrySleeper(&RecordPause);
        pauses.clear();
        onPause = nullptr;
        // The reader holds a shared lock while its statement is part-way through a transaction.
        reader = OpenSQLiteDatabase(dir.Location("test.db"), TimeInterval(10000));
        readerTx = std::make_unique<SQLite::Transaction>(reader);
        readerStmt = SQLite::prepare(reader, "select v from t");
        SQLite::Stepper(readerStmt.Get());
        writer = OpenSQLiteDatabase(dir.Location("test.db"), TimeInterval(10000));
    }
    void TearDown() override
    {
        // The sleeper is not tied to a connection, so it would stay in force for later tests if it
        // were not put back.
        SQLite::SetCommitRetrySleeper(previous);
        onPause = nullptr;
    }
    void ReleaseReader()
    {
        // The statement is dropped before its transaction ends, so no read is still active then.
        // The members below are declared so that destruction runs in the same order, with the
        // connection last.
        readerStmt = SQLite::AutoStmt();
        readerTx.reset();
    }

    SQLite::CommitRetrySleeper previous = nullptr;
    SQLite::AutoDatabase reader;
    std::unique_ptr<SQLite::Transaction> readerTx;
    SQLite::AutoStmt readerStmt;
    SQLite::AutoDatabase writer;
};

TEST_F(SQLiteContention, CommitWithRetrySucceedsOnceTheOtherLetsGo)
{
    SQLite::Transaction tx(writer, SQLite::Transaction::immediate);
    SQLite::exec(writer, "insert into t values (2)");
    // A plain commit meets the reader's lock and reports the busy code.
    EXPECT_NE(ErrorText([&] { tx.Commit(); }).find("(SQLite error 0-5)"), std::string::npos);
    // A busy commit leaves the transaction open, which is what makes trying again possible.
    EXPECT_TRUE(tx.IsOpen());
    // The reader lets go during the second pause. Attempts one and two fail, with pauses of 40 and
    // 80 ms, and the third succeeds.
    int left = 2;
    onPause = [&] {
        if (--left == 0)
            ReleaseReader();
    };
    tx.CommitWithRetry();
    EXPECT_FALSE(tx.IsOpen());
    EXPECT_EQ(pauses, (std::vector<uint32_t>{40, 80}));
    EXPECT_EQ(Read<int32_t>("select count(*) from t"), 2);
}

TEST_F(SQLiteContention, NinthFailureIsRethrownAndTheTransactionRolledBack)
{
    {
        SQLite::Transaction tx(writer, SQLite::Transaction::immediate);
        SQLite::exec(writer, "insert into t values (2)");
        EXPECT_THROW(tx.CommitWithRetry(), SQLite::Error);
        // The failed retry does not end the transaction; the rollback comes when tx leaves its
        // scope.
        EXPECT_TRUE(tx.IsOpen());
        // One pause follows each of the first eight failures, doubling from 40 ms; the ninth
        // failure is thrown with no further pause. The sum is 40 * 255 = 10200.
        EXPECT_EQ(pauses, (std::vector<uint32_t>{40, 80, 160, 320, 640, 1280, 2560, 5120}));
        uint32_t total = 0;
        for (uint32_t p : pauses)
            total += p;
        EXPECT_EQ(total, 10200u);
    }
    ReleaseReader();
    // Only the row from SetUp is left, so the writer's insert was undone.
    EXPECT_EQ(Read<int32_t>("select count(*) from t"), 1);
}

}  // namespace
