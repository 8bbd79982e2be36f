// The download-state database on real SQLite files: schema versions, the start-up reset, the table of
// allowed changes, the stored forms of statuses and the list queries.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "DownloadStateFixture.h"
#include "DownloadTestSupport.h"
#include "crypto/HashAlgorithmNames.h"
#include "download/DownloadState.h"
#include "download/DownloadStateBatch.h"
#include "download/KnownDownloadRows.h"
#include "download/PostedTargets.h"
#include "logging/RecordingLogWriter.h"
#include "logging/RequirementFailure.h"

using namespace downloadtest;

namespace {

using S = DownloadStatus;

// Each test gets a new file. State opens a DownloadState on it with the manual clock, while Exec
// and Rows use connections of their own, so a test can plant rows that the change table would
// refuse and read the stored columns rather than what the class makes of them.
class DownloadStateTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeDownloadState(settings, false); }

    DownloadState State() { return DownloadState(settings, clock); }
    void Exec(const std::string& sql)
    {
        SQLite::AutoDatabase db = OpenSQLiteDatabase(settings.DownloadStateLocation(), TimeInterval::Second());
        SQLite::exec(db, sql.c_str());
    }
    std::vector<std::string> Rows(const std::string& select)
    {
        SQLite::AutoDatabase db = OpenSQLiteDatabase(settings.DownloadStateLocation(), TimeInterval::Second());
        std::vector<std::string> rows;
        SQLite::exec(db, select.c_str(), &Collect, &rows);
        return rows;
    }
    std::string FileBytes()
    {
        std::ifstream in(settings.Path("state/DownloadState.db"), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    int64_t NowSeconds() const { return clock.Now().Microseconds() / 1000000; }

    TestDownloadSettings settings;
    ManualClock clock;

private:
    // The callback form of sqlite3_exec: out is the vector passed by Rows, and a null pointer
    // stands for an SQL NULL. Columns are joined by a bar, so a row of VERSION and 7 becomes
    // VERSION|7. Returning anything but 0 would abort the query.
    static int Collect(void* out, int n, char** values, char**)
    {
        std::string row;
        for (int i = 0; i < n; ++i)
            row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
        static_cast<std::vector<std::string>*>(out)->push_back(row);
        return 0;
    }
};

URL Url(const std::string& text) { return URL(Ref(text)); }
DownloadRequestTarget Indexed(ActionID a, uint32_t i) { return DownloadRequestTarget::Indexed(a, i, Url("http://x/f"), SHA1(i), 10); }
// h alone picks the digest: the same h with another action or URL gives a different row with the
// same hash.
DownloadRequestTarget Dynamic(ActionID a, unsigned char h, const std::string& url = "http://x/d")
{
    return DownloadRequestTarget::Dynamic(a, SHA1(h), 20, Url(url));
}

// CRC-32/BZIP2, bit by bit.
uint32_t Crc(const OpenSSLHashValue& hash)
{
    uint32_t r = 0xFFFFFFFFu;
    for (unsigned char byte : std::vector<unsigned char>(hash.Bytes().begin(), hash.Bytes().end())) {
        // The register is fed from the top: the byte enters the upper eight bits, and each set bit
        // shifted out at the top brings in the polynomial. The reflected CRC-32, as zlib computes
        // it, gives other numbers that wouldn't match the CRC column.
        r ^= uint32_t(byte) << 24;
        for (int k = 0; k < 8; ++k)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    }
    return ~r;
}

}  // namespace

TEST_F(DownloadStateTest, NewFileIsVersionSevenWithFiveTablesAndStateTexts)
{
    EXPECT_EQ(Rows("select name from sqlite_master where type = 'table' order by name"),
              (std::vector<std::string>{"DBINFO", "DOWNLOAD_STRING", "DYNAMIC_DOWNLOADS", "INDEXED_DOWNLOADS",
                                        "URL_REQUESTS"}));
    EXPECT_EQ(Rows("select * from DBINFO"), std::vector<std::string>{"VERSION|7"});
    // The rows of the other tables store these numbers, so a state's number has to stay the same
    // as long as files of this version are read.
    EXPECT_EQ(Rows("select * from DOWNLOAD_STRING order by Status"),
              (std::vector<std::string>{"0|NEW", "1|REQUEST_SUBMITTED", "2|DOWNLOADING", "3|COMPLETED", "4|FAILED",
                                        "5|QUEUED", "6|SUSPENDED"}));
    // Indexes that SQLite makes itself for primary keys and unique columns are named
    // sqlite_autoindex and are left out of the count; none is created by name.
    EXPECT_EQ(Rows("select count(*) from sqlite_master where type = 'index' and name not like 'sqlite_autoindex%'"),
              std::vector<std::string>{"0"});
}

TEST_F(DownloadStateTest, OlderVersionLosesItsRowsNewerStopsStartUpUntouched)
{
    State().MarkQueued(DownloadRequestTarget::URLRequest(1));
    // Makes the file look like version 6, with a table that version 7 doesn't have.
    Exec("create table HASH_MAPPINGS (SHA1 BLOB, SHA256 BLOB); update DBINFO set IVALUE = 6");
    // True reports that the older file was brought to version 7; the second call below finds
    // version 7 and answers false. The rows aren't carried over: action 1 is gone.
    EXPECT_TRUE(InitializeDownloadState(State().Connection()));
    EXPECT_EQ(Rows("select count(*) from URL_REQUESTS"), std::vector<std::string>{"0"});
    EXPECT_EQ(Rows("select count(*) from sqlite_master where name = 'HASH_MAPPINGS'"), std::vector<std::string>{"0"});
    EXPECT_EQ(Rows("select IVALUE from DBINFO"), std::vector<std::string>{"7"});
    EXPECT_FALSE(InitializeDownloadState(State().Connection()));

    State().MarkQueued(DownloadRequestTarget::URLRequest(2));
    Exec("update DBINFO set IVALUE = 8");
    const std::string before = FileBytes();
    RecordingLogWriter writer({"critical"});
    {
        LoggingScope logging(writer);
        EXPECT_THROW(InitializeDownloadState(settings, false), RequirementFailure);
    }
    ASSERT_EQ(writer.Lines().size(), 1u);
    EXPECT_NE(writer.Lines()[0].find("REQUIREMENT FAILURE: schemaVersion < SCHEMA_VERSION"), std::string::npos);
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(DownloadStateTest, StartUpMakesDownloadingAndQueuedNewKeepingTimeAndRetries)
{
    // The columns are action, status, last update, retry count, error code and message. Rows 1 and
    // 2 are DOWNLOADING and QUEUED. Row 1 shows that the error goes too, (1, 2, 100, 3, 3, 'x')
    // becoming 1|0|100|3|NULL|NULL, while the FAILED row 3 keeps its own.
    Exec("insert into URL_REQUESTS values (1, 2, 100, 3, 3, 'x'), (2, 5, 200, 4, NULL, NULL), (3, 4, 300, 5, 3, 'y'),"
         " (4, 6, 400, 6, NULL, NULL), (5, 3, 500, 7, NULL, NULL)");
    Exec("insert into INDEXED_DOWNLOADS values (1, 1, 'u', NULL, NULL, NULL, NULL, 5, 100, 2, NULL, NULL)");
    Exec("insert into DYNAMIC_DOWNLOADS values (1, 'sha1', 'aa', 'u', 1, 0, 2, 100, 2, 3, 'e')");
    State().Initialize(false);
    EXPECT_EQ(Rows("select * from URL_REQUESTS order by ActionID"),
              (std::vector<std::string>{"1|0|100|3|NULL|NULL", "2|0|200|4|NULL|NULL", "3|4|300|5|3|y",
                                        "4|6|400|6|NULL|NULL", "5|3|500|7|NULL|NULL"}));
    EXPECT_EQ(Rows("select Status, LastUpdate, RetryCount from INDEXED_DOWNLOADS"), std::vector<std::string>{"0|100|2"});
    EXPECT_EQ(Rows("select Status, LastUpdate, RetryCount, ErrorCode from DYNAMIC_DOWNLOADS"),
              std::vector<std::string>{"0|100|2|NULL"});
}

TEST_F(DownloadStateTest, ChangeTableAsOneMatrix)
{
    // Rows: from NEW..SUSPENDED and 7; columns: to NEW..SUSPENDED and 7.
    const char* const allowed[8] = {"01001100", "01001100", "00111010", "01001100",
                                    "01001100", "00111010", "00001100", "00000000"};
    // Reading the first string, NEW may go to 1, 4 and 5: REQUEST_SUBMITTED, FAILED and QUEUED.
    // DOWNLOADING and QUEUED share 00111010, so both may go to DOWNLOADING, COMPLETED, FAILED and
    // SUSPENDED. The first column is 0 throughout: no change leads back to NEW.
    DownloadState state = State();
    for (int from = 0; from < 8; ++from) {
        for (int to = 0; to < 8; ++to) {
            const bool expected = allowed[from][to] == '1';
            EXPECT_EQ(state.ValidStateChange(S::State(from), S::State(to)), expected) << from << "->" << to;
            // 7 is no state: only the table is asked about it, as a row holding it can't be read
            // back.
            if (from == 7 || to == 7)
                continue;
            // Gives each pair its own row: 2 to 3 uses action 20, and 0 to 0 uses action 1, which
            // the check after the loops relies on.
            const ActionID action = ActionID(from * 8 + to + 1);
            // Planted by SQL with the time at second 5 and a count of 2, both unlike what the
            // status below carries, so a value that was or wasn't written can be told apart.
            Exec("insert into URL_REQUESTS values (" + std::to_string(action) + ", " + std::to_string(from) +
                 ", 5, 2, NULL, NULL)");
            const DownloadRequestTarget target = DownloadRequestTarget::URLRequest(action);
            const S status(S::State(to), clock.Now(), 9, NullOr<DownloadError>());
            if (expected) {
                state.UpdateStatus(target, status);
                EXPECT_EQ(state.GetStatus(target).Value().state, S::State(to));
                EXPECT_EQ(state.GetStatus(target).Value().retryCount, 2u);  // never written by a change
            } else {
                EXPECT_THROW(state.UpdateStatus(target, status), InvalidDownloadStateChange) << from << "->" << to;
                EXPECT_EQ(state.GetStatus(target).Value().state, S::State(from));
                EXPECT_EQ(state.GetStatus(target).Value().timestamp, Instant(5000000));
            }
        }
    }
    try {
        // Action 1 was planted as NEW and its change to NEW refused, so it is still NEW here.
        state.MarkNew(DownloadRequestTarget::URLRequest(1));
        FAIL();
    } catch (const InvalidDownloadStateChange& e) {
        EXPECT_EQ(Str(e.uwhat()), "Invalid download state change (NEW -> NEW)");
    }
}

TEST_F(DownloadStateTest, StoredFormsOfStatusesAndAttributes)
{
    DownloadState state = State();
    const DownloadRequestTarget url = DownloadRequestTarget::URLRequest(7);
    clock.Set(Instant(1800000000LL * 1000000 + 999999));
    state.MarkCompleted(url);  // a first status: no change check
    const S completed = state.GetStatus(url).Value();
    EXPECT_EQ(completed.state, S::COMPLETED);
    EXPECT_EQ(completed.timestamp, Instant(1800000000LL * 1000000));  // whole seconds
    EXPECT_EQ(completed.retryCount, 0u);

    // An empty message is stored as an empty string, not as NULL, and the difference counts: once
    // the message is NULL no error is read back, whatever the code says.
    state.MarkFailed(url, DownloadError(DownloadError::ActiveDownloadsNoSpace, U8("")));
    EXPECT_EQ(Rows("select ErrorCode, quote(ErrorString) from URL_REQUESTS"), std::vector<std::string>{"2|''"});
    EXPECT_TRUE(state.IsActiveDownloadsNoSpaceError(url));
    EXPECT_EQ(state.GetStatus(url).Value().error.Value().message.Ref().SizeInUnits(), 0u);
    Exec("update URL_REQUESTS set ErrorString = NULL");
    EXPECT_TRUE(state.GetStatus(url).Value().error.IsNull());
    EXPECT_FALSE(state.IsActiveDownloadsNoSpaceError(url));

    // A number no state has is out of range, whatever table it is in.
    Exec("update URL_REQUESTS set Status = 7");
    EXPECT_THROW(state.GetStatus(url), std::out_of_range);
    // 4294967296 is 2^32, one more than 32 bits hold. Cut short it would read as code 0, so
    // reading it throws instead.
    Exec("update URL_REQUESTS set Status = 4, ErrorCode = 4294967296, ErrorString = 'e'");
    EXPECT_THROW(state.GetStatus(url), std::out_of_range);

    const DownloadRequestTarget indexed = DownloadRequestTarget::Indexed(3, 1, Url("http://x/a"), NullOr<OpenSSLHashValue>(), NullOr<uint64_t>());
    bool flag = true;
    EXPECT_TRUE(state.GetHash(3, 1, flag).IsNull());
    EXPECT_TRUE(flag);  // no row: left as it was
    // There is no row yet, and setting a hash doesn't create one: the value is lost.
    state.SetHash(3, 1, SHA1(1));
    EXPECT_TRUE(state.GetHash(3, 1, NullOrRef<bool>()).IsNull());
    state.MarkQueued(indexed);
    // Now the row exists, so the flag is written: it tells whether the row failed with
    // ActiveDownloadsNoSpace, false here and true after the failure below.
    EXPECT_TRUE(state.GetHash(3, 1, flag).IsNull());
    EXPECT_FALSE(flag);
    state.SetHash(3, 1, SHA1(1));
    // Over 2^32, so the size has to pass through as 64 bits in both directions.
    state.SetSize(3, 1, 5000000000ULL);
    state.SetContentLength(3, 1, 77);
    state.MarkFailed(indexed, DownloadError(DownloadError::ActiveDownloadsNoSpace, U8("full")));
    EXPECT_EQ(state.GetHash(3, 1, flag).Value(), SHA1(1));
    EXPECT_TRUE(flag);
    EXPECT_EQ(state.GetSize(3, 1).Value(), 5000000000ULL);
    EXPECT_EQ(state.GetContentLength(3, 1).Value(), 77u);
    EXPECT_TRUE(state.GetSize(3, 2).IsNull());
    EXPECT_EQ(Rows("select HashAlgorithm, typeof(HashValue) from INDEXED_DOWNLOADS"), std::vector<std::string>{"sha1|blob"});

    const DownloadRequestTarget dynamic = Dynamic(4, 0xAB);
    state.MarkQueued(dynamic);
    EXPECT_EQ(Rows("select CRC, Size, URL from DYNAMIC_DOWNLOADS"),
              std::vector<std::string>{std::to_string(Crc(SHA1(0xAB))) + "|20|http://x/d"});
    state.MarkDownloading(dynamic);
    EXPECT_EQ(state.GetStatus(dynamic).Value().state, S::DOWNLOADING);
    // The URL is part of a dynamic row's identity: the same action and digest with another URL is
    // another row.
    EXPECT_TRUE(state.GetStatus(Dynamic(4, 0xAB, "http://x/other")).IsNull());

    // No action and no hashes, so the target is of none of the three kinds and has no row to look
    // for.
    EXPECT_THROW(State().GetStatus(DownloadRequestTarget(NullOr<ActionID>(), NullOr<uint32_t>(), {}, NullOr<uint64_t>(), Url("http://x/"))),
                 std::exception);
}

TEST_F(DownloadStateTest, RetryableAndSuspendedSelections)
{
    settings.retryLimit = 3;
    const int64_t now = NowSeconds();
    // Equal to the fixture's retryInterval, so row 2 is exactly due at 600 seconds and row 3, at
    // 599, is not.
    const int64_t interval = 600;
    // action, status, last update, retry count: the expected answer in the name's comment.
    Exec("insert into URL_REQUESTS values"
         " (1, 0, " + std::to_string(now) + ", 99, NULL, NULL),"                       // NEW: always
         " (2, 4, " + std::to_string(now - interval) + ", 2, 3, 'e'),"                 // old enough
         " (3, 4, " + std::to_string(now - interval + 1) + ", 2, 3, 'e'),"             // too recent
         " (4, 4, " + std::to_string(now - interval) + ", 3, 3, 'e'),"                 // at the limit
         " (5, 4, " + std::to_string(now + 5) + ", 0, 3, 'e'),"                        // in the future
         " (6, 6, 0, 0, NULL, NULL), (7, 3, 0, 0, NULL, NULL)");
    DownloadState state = State();
    std::vector<ActionID> retryable;
    for (const DownloadRequestTarget& t : state.GetRetryableDownloads())
        retryable.push_back(t.GetActionID().Value());
    // Row 5 lies in the future, as after a clock was set back, and counts as due; otherwise it
    // would wait until the clock caught up.
    EXPECT_EQ(retryable, (std::vector<ActionID>{1, 2, 5}));
    ASSERT_EQ(state.GetSuspendedDownloads().size(), 1u);
    EXPECT_EQ(state.GetSuspendedDownloads()[0], DownloadRequestTarget::URLRequest(6));

    state.SetMaxRetryCount(DownloadRequestTarget::URLRequest(2));
    // The state was opened before this and still sees the new limit. Row 4 with count 3 is now
    // below it, row 2 with 4294967295 isn't below 4294967295, and row 3 remains too recent.
    settings.retryLimit = 4294967295u;
    EXPECT_EQ(state.GetRetryableDownloads().size(), 3u);  // 1, 4, 5; 2 stays out
    state.ClearRetryCount(DownloadRequestTarget::URLRequest(2));
    EXPECT_EQ(state.GetRetryableDownloads().size(), 4u);

    // A dynamic download's counter is its hash's: every action and URL with it moves together.
    state.MarkFailed(Dynamic(1, 5), DownloadError());
    state.MarkFailed(Dynamic(2, 5, "http://y/"), DownloadError());
    state.MarkFailed(Dynamic(3, 6), DownloadError());
    // Action 9 has no row of its own, and still the counters of actions 1 and 2 move, because the
    // digest alone chooses the rows.
    state.IncrementRetryCount(Dynamic(9, 5, "http://z/"));
    EXPECT_EQ(Rows("select ActionID, RetryCount from DYNAMIC_DOWNLOADS order by ActionID"),
              (std::vector<std::string>{"1|1", "2|1", "3|0"}));

    state.MarkQueued(Indexed(8, 1));
    state.MarkSuspended(Indexed(8, 1));
    std::vector<DownloadRequestTarget> suspended = state.GetSuspendedDownloads();
    ASSERT_EQ(suspended.size(), 2u);
    EXPECT_EQ(suspended[1], Indexed(8, 1));  // URL requests first, then indexed
}

TEST_F(DownloadStateTest, ListsOfActionsAndDynamicDownloads)
{
    DownloadState state = State();
    for (unsigned char h = 0; h < 25; ++h)
        state.MarkQueued(Dynamic(1, h));
    clock.Advance((8 * 86400) * TimeInterval::Second());
    state.MarkQueued(Dynamic(2, 0));
    state.MarkQueued(Dynamic(3, 0, "http://x/e"));
    EXPECT_TRUE(state.GetLast20DynamicDownloads(1).empty());  // 8 days old
    // Back by one day, to 7 days after the first rows. The rows of actions 2 and 3 are then a day
    // in the future and are still found as recent.
    clock.Set(clock.Now() - (8 * 86400 - 7 * 86400) * TimeInterval::Second());
    EXPECT_EQ(state.GetLast20DynamicDownloads(1).size(), 20u);  // exactly 7 days old counts
    EXPECT_EQ(state.GetRecentDynamicDownloads(Crc(SHA1(0))).size(), 3u);
    bool noSpace = false;
    EXPECT_EQ(state.GetRecentDynamicDownloads(SHA1(0), noSpace).size(), 3u);
    EXPECT_FALSE(noSpace);

    state.MarkFailed(Dynamic(3, 0, "http://x/e"), DownloadError(DownloadError::ActiveDownloadsNoSpace, U8("full")));
    state.MarkFailed(Dynamic(2, 0), DownloadError(DownloadError::Generic, U8("other")));
    state.GetRecentDynamicDownloads(SHA1(0), noSpace);
    EXPECT_TRUE(noSpace);
    EXPECT_FALSE(state.IsActiveDownloadsNoSpaceErrorInDynamicDownloads(NullOr<ActionID>(), {}));
    // One digest with such a failure is enough: SHA1(9) has none. An empty list, above, matches
    // nothing.
    EXPECT_TRUE(state.IsActiveDownloadsNoSpaceErrorInDynamicDownloads(NullOr<ActionID>(), {SHA1(9), SHA1(0)}));
    EXPECT_TRUE(state.IsActiveDownloadsNoSpaceErrorInDynamicDownloads(ActionID(3), {SHA1(0)}));
    EXPECT_FALSE(state.IsActiveDownloadsNoSpaceErrorInDynamicDownloads(ActionID(2), {SHA1(0)}));  // other code
    EXPECT_FALSE(state.IsActiveDownloadsNoSpaceErrorInDynamicDownloads(ActionID(1), {SHA1(0)}));  // other action
    EXPECT_FALSE(state.IsActiveDownloadsNoSpaceErrorInDynamicDownloads(NullOr<ActionID>(), {SHA256(0)}));

    state.MarkQueued(Indexed(1, 1));
    state.MarkQueued(DownloadRequestTarget::URLRequest(4));
    std::vector<ActionID> actions = state.GetAllActionIDs();
    std::sort(actions.begin(), actions.end());
    // Action 4 has only a URL request and isn't listed; action 1 has dynamic and indexed rows and
    // appears once.
    EXPECT_EQ(actions, (std::vector<ActionID>{1, 2, 3}));

    // The targets are written one after the other: 1 and 2 go in, the repeat of 2 is refused as a
    // change of the row just written, and 3 is never reached. What was written stays.
    EXPECT_THROW(state.SetIndexedDownloads(5, {Indexed(5, 1), Indexed(5, 2), Indexed(5, 2), Indexed(5, 3)}),
                 InvalidDownloadStateChange);
    std::vector<DownloadRequestTarget> indexed = state.GetIndexedDownloads(5, NullOrRef<bool>());
    EXPECT_EQ(indexed.size(), 2u);  // the target after the duplicate is not written
    state.SetIndexedDownloads(5, {});
    EXPECT_TRUE(state.GetIndexedDownloads(5, NullOrRef<bool>()).empty());
}

TEST_F(DownloadStateTest, ObsoleteRowsGoByWholeSecondsClearKeepsSchema)
{
    DownloadState state = State();
    state.MarkQueued(DownloadRequestTarget::URLRequest(1));
    state.MarkQueued(Indexed(1, 1));
    clock.Advance(TimeInterval::Second());
    state.MarkQueued(DownloadRequestTarget::URLRequest(2));
    state.MarkQueued(Dynamic(2, 1));
    // The limit is cut to whole seconds, which makes it the time of the second pair of rows. Only
    // rows older than that go, so these stay and the pair one second earlier is deleted.
    state.DeleteObsoleteDownloads(clock.Now() + TimeInterval(999999));
    EXPECT_EQ(Rows("select ActionID from URL_REQUESTS"), std::vector<std::string>{"2"});
    EXPECT_EQ(Rows("select count(*) from INDEXED_DOWNLOADS"), std::vector<std::string>{"0"});
    EXPECT_EQ(Rows("select count(*) from DYNAMIC_DOWNLOADS"), std::vector<std::string>{"1"});
    state.Clear();
    EXPECT_EQ(Rows("select (select count(*) from URL_REQUESTS) + (select count(*) from DYNAMIC_DOWNLOADS)"),
              std::vector<std::string>{"0"});
    // The state names and the version aren't downloads and survive, so the file still counts as
    // version 7.
    EXPECT_EQ(Rows("select count(*) from DOWNLOAD_STRING"), std::vector<std::string>{"7"});
    EXPECT_EQ(Rows("select IVALUE from DBINFO"), std::vector<std::string>{"7"});
}

// A connection that answered a status lookup, found or not, holds no lock: another connection can write at once,
// and the next lookup on the first one sees what was written.
TEST_F(DownloadStateTest, StatusLookupsLeaveNoReadOpen)
{
    DownloadState reader = State();
    const DownloadRequestTarget present = DownloadRequestTarget::URLRequest(1);
    const DownloadRequestTarget absent = DownloadRequestTarget::URLRequest(2);
    State().MarkNew(present);
    // The second round runs the same lookups again on the same connection, now that each has been
    // answered once.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(reader.GetStatus(present).IsNull());
        EXPECT_TRUE(reader.GetStatus(absent).IsNull());
        // No waiting time: a lock still held shows at once as an error instead of being waited
        // out.
        SQLite::AutoDatabase writer = OpenSQLiteDatabase(settings.DownloadStateLocation(), TimeInterval(0));
        // With a rollback journal an exclusive transaction can't begin while another connection
        // reads, so an unfinished lookup would give SQLITE_BUSY.
        EXPECT_EQ(sqlite3_exec(writer, "begin exclusive; commit", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(writer);
    }
    State().MarkNew(absent);
    EXPECT_FALSE(reader.GetStatus(absent).IsNull());
}

// One connection's statements are prepared once per text and kept: a round of changes, lookups and lists over
// many targets prepares nothing once a first round has, and a kept statement holds no read or write open after
// a change, a refused change inside a batch, or a list.
TEST_F(DownloadStateTest, KeptStatementsArePreparedOncePerTextAndLeaveNothingOpen)
{
    DownloadState state = State();
    // Takes each target from NEW to an end state, even numbers completed and odd ones failed, so
    // one even and one odd number run all the statements of a round.
    const auto round = [&](uint32_t first, uint32_t count) {
        for (uint32_t i = first; i < first + count; ++i) {
            // The highest number used is 202, which still fits an unsigned char, so no two dynamic
            // targets share a digest and with it a retry counter.
            const std::vector<DownloadRequestTarget> targets = {DownloadRequestTarget::URLRequest(ActionID(i)),
                                                                Indexed(ActionID(i), i),
                                                                Dynamic(ActionID(i), static_cast<unsigned char>(i))};
            for (const DownloadRequestTarget& target : targets) {
                state.MarkNew(target);
                state.MarkQueued(target);
                state.MarkDownloading(target);
                if (i % 2 == 0) {
                    state.MarkCompleted(target);
                } else {
                    state.MarkFailed(target, DownloadError());
                    state.IncrementRetryCount(target);
                }
                EXPECT_FALSE(state.GetStatus(target).IsNull());
            }
            state.SetSize(ActionID(i), i, 10 + i);
            EXPECT_EQ(state.GetSize(ActionID(i), i).Value(), 10u + i);
        }
        state.GetRetryableDownloads();
        EXPECT_EQ(state.GetSuspendedDownloads().size(), 0u);
    };
    // One odd and one even number: both branches have prepared their texts before the count is
    // taken.
    round(1, 2);
    const uint64_t prepared = state.PreparedStatementCount();
    EXPECT_GT(prepared, 0u);
    round(3, 200);
    EXPECT_EQ(state.PreparedStatementCount(), prepared);

    const DownloadRequestTarget done = Indexed(ActionID(4), 4);  // COMPLETED
    {
        // The refused change is caught inside the batch and must not undo the change before it,
        // which is found as QUEUED after Commit.
        DownloadStateBatch batch(state);
        state.MarkQueued(Indexed(ActionID(1000), 1));
        EXPECT_THROW(state.MarkCompleted(done), InvalidDownloadStateChange);
        batch.Commit();
    }
    EXPECT_EQ(state.GetStatus(Indexed(ActionID(1000), 1)).Value().state, S::QUEUED);
    // This list wasn't asked for in the rounds, so its text is the one new statement counted
    // below.
    EXPECT_EQ(state.GetIndexedDownloads(ActionID(4), NullOrRef<bool>()).size(), 1u);
    SQLite::AutoDatabase writer = OpenSQLiteDatabase(settings.DownloadStateLocation(), TimeInterval(0));
    EXPECT_EQ(sqlite3_exec(writer, "begin exclusive; commit", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(writer);
    EXPECT_EQ(state.PreparedStatementCount(), prepared + 1);  // the list's text only
}

// A post's rows are asked by keys made from its storage: each must be the key a DownloadRequestTarget of the
// same members has (a row remembered by one road is found by the other), and a post's rows are answered as
// one at a time, a row of each kind, before and after it is remembered.
TEST_F(DownloadStateTest, PostedTargetsRowsAreTheTargetsRows)
{
    DownloadState state = State();
    const OpenSSLHashValue sha1 = MakeOpenSSLHashValueFromHex(ConstData(std::string(40, '4').data(), 40), kNID_sha1);
    const OpenSSLHashValue sha256 = MakeOpenSSLHashValueFromHex(ConstData(std::string(64, '6').data(), 64), kNID_sha256);
    // One target of each kind that gets a row, and a fourth that gets none. The first dynamic one
    // has two digests, SHA-256 ahead of SHA-1, so the keys must agree on targets with several
    // hashes too.
    const std::vector<DownloadRequestTarget> targets = {
        DownloadRequestTarget::URLRequest(31),
        DownloadRequestTarget::Indexed(32, 3, URL(U8("http://s/i")), sha1, NullOr<uint64_t>(5)),
        DownloadRequestTarget::Dynamic(33, std::vector<OpenSSLHashValue>{sha256, sha1}, 9, URL(U8("http://s/d"))),
        DownloadRequestTarget::Dynamic(34, sha1, 9, URL(U8("http://s/without-row"))),
    };
    PostedTargets posted;
    for (const DownloadRequestTarget& target : targets)
        posted.Add(target);
    const std::vector<uint32_t> all = {0, 1, 2, 3};
    const KnownDownloadRows::KeyText keys = KnownDownloadRows::Keys(state.KnownRowsFile(), posted, all);
    ASSERT_EQ(keys.Size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(std::string(keys[i]), KnownDownloadRows::Key(state.KnownRowsFile(), targets[i])) << i;

    for (std::size_t i = 0; i < 3; ++i) {
        state.MarkQueued(targets[i]);
        state.MarkCompleted(targets[i]);
    }
    // Makes the known rows forget what the changes above may have left there, so that the first
    // question has to go to the file.
    KnownDownloadRows::The().RowsDeleted(nullptr);
    const std::vector<bool> expected = {true, true, true, false};
    EXPECT_EQ(state.HasStatuses(posted, all), expected);  // from the file, then remembered
    EXPECT_EQ(state.HasStatuses(posted, all), expected);
    for (std::size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(state.HasStatus(targets[i]), expected[i]) << i;
    // Answers follow the positions asked for, not the order of the post: 3 has no row, 1 has one.
    EXPECT_EQ(state.HasStatuses(posted, {3, 1}), (std::vector<bool>{false, true}));
}
