/*
 * Keeps one row of progress per download in a SQLite database, with a table for each kind of
 * target. The Mark methods stamp a state with the clock's time and hand it to UpdateStatus, which
 * reads the row, checks the change against a fixed table and then inserts or updates. Methods that
 * change rows first take a DownloadStateWriteTurn. Statements are compiled once per connection and
 * lent out by Prepared, while the set of rows known to exist is shared through KnownDownloadRows.
 * InitializeDownloadState has to run before the rest, because it creates the tables.
 */
#include "download/DownloadState.h"

#include <optional>

#include "download/DownloadRequestText.h"
#include "download/DownloadStateRows.h"
#include "download/DownloadStateWriteTurn.h"
#include "download/KnownDownloadRows.h"
#include "download/PostedTargets.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/RequirementFailure.h"
#include "platform/FileOperations.h"

using namespace DownloadStateRows;

namespace {

// Run when the stored schema version is older. DBINFO is left out because it holds that version.
// DOWNLOAD_ACTIONID_HSP and HASH_MAPPINGS are dropped but not created again below.
const char* const cDropStatements[] = {
    "drop table DOWNLOAD_STATUS",    "drop table DOWNLOAD_STRING",   "drop table DOWNLOAD_ACTIONID_HSP",
    "drop table INDEXED_DOWNLOADS",  "drop table DYNAMIC_DOWNLOADS", "drop table URL_REQUESTS",
    "drop table HASH_MAPPINGS",
};

const char* const cCreateDBInfo =
    "create table if not exists DBINFO (NAME VARCHAR(80) primary key, IVALUE INTEGER)";
const char* const cCreateStrings =
    "create table if not exists DOWNLOAD_STRING (Status INTEGER NOT NULL primary key, String TEXT NOT NULL)";
const char* const cCreateDynamic =
    "create table if not exists DYNAMIC_DOWNLOADS (ActionID INTEGER NOT NULL, HashAlgorithm TEXT NOT NULL, "
    "HashValue TEXT NOT NULL, URL TEXT NOT NULL, Size INTEGER NOT NULL, CRC INTEGER NOT NULL, "
    "Status INTEGER NOT NULL, LastUpdate INTEGER NOT NULL, RetryCount INTEGER NOT NULL, ErrorCode INTEGER, "
    "ErrorString TEXT, primary key (ActionID, HashValue, URL))";
// The hash, Size and ContentLength may be null, because a row can be inserted before they are
// known; SetHash, SetSize and SetContentLength fill them in later.
const char* const cCreateIndexed =
    "create table if not exists INDEXED_DOWNLOADS (ActionID INTEGER NOT NULL, DownloadIndex INTEGER NOT NULL, "
    "URL TEXT NOT NULL, HashAlgorithm TEXT, HashValue TEXT, Size INTEGER, ContentLength INTEGER, "
    "Status INTEGER NOT NULL, LastUpdate INTEGER NOT NULL, RetryCount INTEGER NOT NULL, ErrorCode INTEGER, "
    "ErrorString TEXT, primary key (ActionID, DownloadIndex))";
const char* const cCreateURL =
    "create table if not exists URL_REQUESTS (ActionID INTEGER NOT NULL primary key, Status INTEGER NOT NULL, "
    "LastUpdate INTEGER NOT NULL, RetryCount INTEGER NOT NULL, ErrorCode INTEGER, ErrorString TEXT)";

// [from * 8 + to]; row and column 7 belong to no state.
const unsigned char cAllowedChanges[64] = {
    // to: NEW REQ DL COMP FAIL QUEUED SUSP 7
    0, 1, 0, 0, 1, 1, 0, 0,  // NEW
    0, 1, 0, 0, 1, 1, 0, 0,  // REQUEST_SUBMITTED
    0, 0, 1, 1, 1, 0, 1, 0,  // DOWNLOADING
    0, 1, 0, 0, 1, 1, 0, 0,  // COMPLETED
    0, 1, 0, 0, 1, 1, 0, 0,  // FAILED
    0, 0, 1, 1, 1, 0, 1, 0,  // QUEUED
    0, 0, 0, 0, 1, 1, 0, 0,  // SUSPENDED
    0, 0, 0, 0, 0, 0, 0, 0,  // 7
};

// Indexed by KindOf, so the order must stay URL request, indexed, dynamic. The five columns stand
// in the order ColumnStatus reads them, and the parameters in the order BindKey binds them.
const char* const cSelectStatus[] = {
    "select Status, LastUpdate, ErrorCode, ErrorString, RetryCount from URL_REQUESTS where ActionID = ?1",
    "select Status, LastUpdate, ErrorCode, ErrorString, RetryCount from INDEXED_DOWNLOADS "
    "where ActionID = ?1 and DownloadIndex = ?2",
    "select Status, LastUpdate, ErrorCode, ErrorString, RetryCount from DYNAMIC_DOWNLOADS "
    "where ActionID = ?1 and HashAlgorithm = ?2 and HashValue = ?3 and URL = ?4",
};

void RequireKind(const DownloadRequestTarget& target)
{
    KIV_REQUIRE(target.IsURLRequest() || target.IsIndexed() || target.IsDynamic());
}

// Binds the key of the target's row from parameter first on.
void BindKey(sqlite3_stmt* s, int first, const DownloadRequestTarget& target)
{
    SQLite::bind(s, first, target.GetActionID().Value());
    // A URL request needs nothing beyond the action. With first = 5, an indexed target fills 5 and
    // 6, and a dynamic one fills 5, then 6 and 7 with the hash, then 8 with the URL.
    if (target.IsIndexed()) {
        SQLite::bind(s, first + 1, target.GetIndex().Value());
    } else if (target.IsDynamic()) {
        SQLite::bind(s, first + 1, first + 2, KeyHash(target));
        SQLite::bind(s, first + 3, target.GetURL().Value());
    }
}

// Whatever is neither a URL request nor indexed counts as dynamic here, so RequireKind must have
// run before.
int KindOf(const DownloadRequestTarget& target) { return target.IsURLRequest() ? 0 : target.IsIndexed() ? 1 : 2; }

// Constructing the Stepper is what executes the statement; the same idiom runs the inserts and
// updates further down.
void Run(sqlite3* db, const char* sql)
{
    SQLite::AutoStmt s = SQLite::prepare(db, sql);
    SQLite::Stepper step(s);
}

bool Debugging() { return IsLogging(U8("debug")); }

}  // namespace

DownloadState::DownloadState(const DownloadSettingsProvider& settings, const DownloadClock& clock)
    : DownloadState(settings, clock, TimeInterval(INT64_MAX))
{
}

DownloadState::DownloadState(const DownloadSettingsProvider& settings, const TimeInterval& busyTimeout)
    : DownloadState(settings, SystemDownloadClock(), busyTimeout)
{
}

DownloadState::DownloadState(const DownloadSettingsProvider& settings, const DownloadClock& clock,
                             const TimeInterval& busyTimeout)
    : m_settings(settings), m_clock(clock),
      m_db(OpenSQLiteDatabase(settings.DownloadStateLocation(), busyTimeout, ReadWriteConnection))
{
    // The journal is kept between transactions (its header zeroed) rather than made and deleted by each: a
    // work pass commits many times, and every download thread writes once; making a file each time cost more
    // than the changes. Any connection of the file, in any rollback mode, reads it the same way.
    SQLite::exec(m_db, "pragma journal_mode = truncate");
}

// A kept statement goes back to the pool ready for the next user. Without the reset it could stay
// busy and hold a read lock; SQLite keeps bindings across a reset, so they are cleared separately.
DownloadState::Statement::~Statement()
{
    if (m_statement == nullptr)
        return;
    if (m_owned) {
        SQLite::AutoStmt::Dispose(m_statement);
        return;
    }
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

// Looks the statement up by its SQL text and lends out the kept one if it is idle. If an outer
// caller is still stepping through it, a second copy is compiled that belongs to the returned
// Statement and is finalized with it, so nested use does not disturb the outer rows.
DownloadState::Statement DownloadState::Prepared(const char* sql) const
{
    auto found = m_statements.find(sql);
    if (found != m_statements.end() && sqlite3_stmt_busy(found->second.Get()) == 0)
        return Statement(found->second.Get(), false);
    ++m_prepared;
    const bool keep = found == m_statements.end();
    sqlite3_stmt* raw = nullptr;
    // The persistent flag tells SQLite that the statement will live long; a temporary copy goes
    // without it.
    const int result = sqlite3_prepare_v3(m_db.Get(), sql, -1, keep ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_finalize(raw);
        SQLite::ThrowError(result, m_db.Get());
    }
    if (!keep)
        return Statement(raw, true);
    // The AutoStmt takes ownership before the map is touched, so the statement is not leaked if
    // emplace throws. The raw pointer stays valid after the move.
    SQLite::AutoStmt kept(raw);
    m_statements.emplace(sql, std::move(kept));
    return Statement(raw, false);
}

// Brings a database to the current schema and returns true if older tables were dropped, which
// loses their rows. A new database has no stored version, so nothing is dropped and the tables are
// simply created.
bool InitializeDownloadState(sqlite3* db)
{
    Run(db, cCreateDBInfo);
    NullOr<int64_t> stored;
    {
        // The block ends this select before the drops: SQLite refuses to drop a table while the
        // same connection still has a select under way, and the catch below would hide that.
        SQLite::AutoStmt s = SQLite::prepare(db, "select IVALUE from DBINFO where NAME = ?1");
        SQLite::bind(s, 1, "VERSION");
        SQLite::Stepper step(s);
        if (step.HasRow())
            stored = SQLite::column<int64_t>(s, 0);
    }
    bool dropped = false;
    if (!stored.IsNull() && stored.Value() != DownloadState::SCHEMA_VERSION) {
        const int64_t schemaVersion = stored.Value();
        constexpr int64_t SCHEMA_VERSION = DownloadState::SCHEMA_VERSION;
        // A database written under a newer version fails here, before any of its tables is
        // touched.
        KIV_REQUIRE(schemaVersion < SCHEMA_VERSION);
        for (const char* drop : cDropStatements) {
            try {
                Run(db, drop);
            } catch (const SQLite::Error&) {
                // A table this version never had.
            }
        }
        dropped = true;
        // The known rows went with the tables; if they were not forgotten, HasStatus would go on
        // answering true for them.
        KnownDownloadRows::The().RowsDeleted(db);
    }
    {
        // Written after the drops and before the creates. If the process stops during the drops,
        // the old version is still stored and they run again; if it stops later, the "if not
        // exists" creates below supply what is missing.
        SQLite::AutoStmt s = SQLite::prepare(db, "insert or replace into DBINFO (NAME, IVALUE) values (?1, ?2)");
        SQLite::bind(s, 1, "VERSION");
        SQLite::bind(s, 2, DownloadState::SCHEMA_VERSION);
        SQLite::Stepper step(s);
    }
    Run(db, cCreateStrings);
    // Relies on the state numbers running without a gap from NEW to SUSPENDED. Replacing the rows
    // refreshes the words on every start.
    for (int32_t state = DownloadStatus::NEW; state <= DownloadStatus::SUSPENDED; ++state) {
        SQLite::AutoStmt s = SQLite::prepare(db, "insert or replace into DOWNLOAD_STRING (Status, String) values (?1, ?2)");
        SQLite::bind(s, 1, state);
        const AutoUString<UTF8> text = DownloadStatusToText(static_cast<DownloadStatus::State>(state));
        SQLite::Binder<UStringRef<UTF8>>::Bind(s, 2, text.Ref());
        SQLite::Stepper step(s);
    }
    Run(db, cCreateDynamic);
    Run(db, cCreateIndexed);
    Run(db, cCreateURL);
    return dropped;
}

void InitializeDownloadState(const DownloadSettingsProvider& settings, bool flag)
{
    // Both folders must exist before the DownloadState below opens its database, since SQLite
    // creates a missing file but not a missing folder.
    CreateDirectoryTree(settings.DownloadContentLocation());
    CreateDirectoryTree(settings.DownloadStateLocation().Parent());
    DownloadState state(settings);
    state.Initialize(flag);
}

// The tables must exist before the abandoned rows can be updated. This belongs before any download
// starts: run in the middle of one, it would put that download's row back to NEW.
void DownloadState::Initialize(bool)
{
    InitializeDownloadState(m_db.Get());
    UpdateAbandonedStates();
}

// Puts rows left as DOWNLOADING or QUEUED back to NEW and clears their error. It writes the rows
// directly because ValidStateChange lets no state go back to NEW. LastUpdate and RetryCount keep
// their values, and rows in other states, SUSPENDED included, are untouched.
void DownloadState::UpdateAbandonedStates()
{
    const DownloadStateWriteTurn turn(m_db.Get());
    for (const char* table : {"URL_REQUESTS", "INDEXED_DOWNLOADS", "DYNAMIC_DOWNLOADS"}) {
        // SQL parameters cannot stand for a table name, so it is pasted in from the fixed list;
        // each table thus gets its own kept statement.
        const std::string sql = std::string("update ") + table +
                                " set Status = ?1, ErrorCode = NULL, ErrorString = NULL where Status in (?2, ?3)";
        Statement s = Prepared(sql.c_str());
        SQLite::bind(s, 1, DownloadStatus::NEW);
        SQLite::bind(s, 2, DownloadStatus::DOWNLOADING);
        SQLite::bind(s, 3, DownloadStatus::QUEUED);
        SQLite::Stepper step(s);
    }
}

bool DownloadState::ValidStateChange(DownloadStatus::State from, DownloadStatus::State to) const
{
    if (from < 0 || from >= 8 || to < 0 || to >= 8)
        return false;
    // DOWNLOADING (2) to COMPLETED (3) reads entry 2 * 8 + 3 = 19, which is 1. NEW to DOWNLOADING
    // reads entry 2, which is 0: such a download has to be queued first.
    return cAllowedChanges[from * 8 + to] != 0;
}

// Returns a statement with everything bound except the status, and sets next to the number of its
// first status parameter. From there come state, time, error code and error text in a row, so
// UpdateStatus can bind them alike for all six statements. An insert starts RetryCount at 0; the
// updates leave it alone.
DownloadState::Statement DownloadState::PrepareStatusUpdate(const DownloadRequestTarget& target, int* next, bool insert)
{
    RequireKind(target);
    const uint32_t action = target.GetActionID().Value();
    if (target.IsURLRequest()) {
        if (insert) {
            Statement s = Prepared("insert into URL_REQUESTS (ActionID, Status, LastUpdate, RetryCount, ErrorCode, ErrorString) "
                      "values (?1, ?2, ?3, 0, ?4, ?5)");
            SQLite::bind(s, 1, action);
            *next = 2;
            return s;
        }
        Statement s = Prepared("update URL_REQUESTS set Status = ?1, LastUpdate = ?2, ErrorCode = ?3, ErrorString = ?4 "
                  "where ActionID = ?5");
        SQLite::bind(s, 5, action);
        *next = 1;
        return s;
    }
    if (target.IsIndexed()) {
        if (insert) {
            Statement s = Prepared("insert into INDEXED_DOWNLOADS (ActionID, DownloadIndex, URL, HashAlgorithm, HashValue, Size, "
                      "Status, LastUpdate, RetryCount, ErrorCode, ErrorString) "
                      "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9, ?10)");
            SQLite::bind(s, 1, action);
            SQLite::bind(s, 2, target.GetIndex().Value());
            SQLite::bind(s, 3, target.GetURL().Value());
            // One call fills parameters 4 and 5 from the hash. The target may have no hash or size
            // yet, which these columns allow.
            SQLite::bind(s, 4, 5, FirstHash(target));
            SQLite::bind(s, 6, target.GetSize());
            *next = 7;
            return s;
        }
        Statement s = Prepared("update INDEXED_DOWNLOADS set Status = ?1, LastUpdate = ?2, ErrorCode = ?3, ErrorString = ?4 "
                  "where ActionID = ?5 and DownloadIndex = ?6");
        // The key follows the four status parameters, hence 5.
        BindKey(s, 5, target);
        *next = 1;
        return s;
    }
    if (insert) {
        Statement s = Prepared("insert into DYNAMIC_DOWNLOADS (ActionID, HashAlgorithm, HashValue, URL, Size, CRC, Status, "
                  "LastUpdate, RetryCount, ErrorCode, ErrorString) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9, ?10)");
        SQLite::bind(s, 1, action);
        SQLite::bind(s, 2, 3, KeyHash(target));
        SQLite::bind(s, 4, target.GetURL().Value());
        // Unlike an indexed target, a dynamic one must have its size and URL: both are read with
        // Value() and their columns are NOT NULL.
        SQLite::bind(s, 5, target.GetSize().Value());
        SQLite::bind(s, 6, HashCRC(KeyHash(target)));
        *next = 7;
        return s;
    }
    Statement s = Prepared("update DYNAMIC_DOWNLOADS set Status = ?1, LastUpdate = ?2, ErrorCode = ?3, ErrorString = ?4 "
              "where ActionID = ?5 and HashAlgorithm = ?6 and HashValue = ?7 and URL = ?8");
    BindKey(s, 5, target);
    *next = 1;
    return s;
}

DownloadStatus DownloadState::UpdateStatus(const DownloadRequestTarget& target, DownloadStatus status)
{
    RequireKind(target);
    // Declared before the transaction, so it is destroyed after it and the turn lasts until the
    // transaction has ended.
    const DownloadStateWriteTurn turn(m_db.Get());
    // Immediate: no other connection may change the row between the check and the write. Inside a batch
    // (DownloadStateBatch) the connection already holds the write lock, and the change joins its transaction.
    std::optional<SQLite::Transaction> transaction;
    // Autocommit is off while a transaction is open, and SQLite does not allow a second BEGIN
    // inside one.
    if (sqlite3_get_autocommit(m_db.Get()) != 0)
        transaction.emplace(m_db.Get(), SQLite::Transaction::immediate);
    const NullOr<DownloadStatus> current = GetStatus(target);
    // A target without a row may start in any state; the table restrains only later changes. The
    // throw comes before anything is written.
    if (!current.IsNull() && !ValidStateChange(current.Value().state, status.state))
        throw InvalidDownloadStateChange(current.Value().state, status.state);
    int i = 0;
    Statement s = PrepareStatusUpdate(target, &i, current.IsNull());
    SQLite::bind(s, i, status.state);
    SQLite::bind(s, i + 1, status.timestamp);
    BindError(s, i + 2, i + 3, status.error);
    {
        // The block finishes the step before the commit, which SQLite refuses while a write
        // statement is still pending.
        SQLite::Stepper step(s);
    }
    if (transaction)
        transaction->Commit();
    if (Debugging()) {
        LogStreamHandler line(U8("debug"), U8(""));
        line << "DownloadState: download {" << DownloadRequestTargetToText(target) << "} changed from ";
        if (current.IsNull())
            line << "no state";
        else
            line << DownloadStatusToText(current.Value().state);
        line << " to " << DownloadStatusToText(status.state);
    }
    return status;
}

// Passes no error, so an earlier failure's code and text do not outlive the next change of state.
void DownloadState::Mark(const DownloadRequestTarget& target, DownloadStatus::State state)
{
    UpdateStatus(target, DownloadStatus(state, m_clock.Now(), 0, NullOr<DownloadError>()));
}

// Succeeds only for a target without a row, since no state may change to NEW.
void DownloadState::MarkNew(const DownloadRequestTarget& target) { Mark(target, DownloadStatus::NEW); }
// Accepted from NEW, REQUEST_SUBMITTED, COMPLETED and FAILED, so a finished download can be asked
// for again.
void DownloadState::MarkRequestSubmitted(const DownloadRequestTarget& target)
{
    Mark(target, DownloadStatus::REQUEST_SUBMITTED);
}
// Refused while the row is DOWNLOADING or already QUEUED.
void DownloadState::MarkQueued(const DownloadRequestTarget& target) { Mark(target, DownloadStatus::QUEUED); }
// Accepted from QUEUED, or again from DOWNLOADING.
void DownloadState::MarkDownloading(const DownloadRequestTarget& target) { Mark(target, DownloadStatus::DOWNLOADING); }
// Accepted from DOWNLOADING and QUEUED; marking a completed download a second time throws.
void DownloadState::MarkCompleted(const DownloadRequestTarget& target) { Mark(target, DownloadStatus::COMPLETED); }
void DownloadState::MarkSuspended(const DownloadRequestTarget& target) { Mark(target, DownloadStatus::SUSPENDED); }

// Each of the seven states may change to FAILED, so a failure can be recorded at any point, even
// over an earlier one.
void DownloadState::MarkFailed(const DownloadRequestTarget& target, const DownloadError& error)
{
    UpdateStatus(target, DownloadStatus(DownloadStatus::FAILED, m_clock.Now(), 0, NullOr<DownloadError>(error)));
    if (Debugging())
        LogStreamHandler(U8("debug"), U8("")) << "Download failed: " << DownloadRequestTargetToText(target)
                                              << " \nReason: " << error.message;
}

// Null means that the target has no row. The statement is declared before the Stepper, so it goes
// back to the pool after the stepping has ended.
NullOr<DownloadStatus> DownloadState::GetStatus(const DownloadRequestTarget& target) const
{
    RequireKind(target);
    const Statement s = Prepared(cSelectStatus[KindOf(target)]);
    BindKey(s, 1, target);
    SQLite::Stepper step(s);
    if (!step.HasRow())
        return NullOr<DownloadStatus>();
    return NullOr<DownloadStatus>(ColumnStatus(s, 0));
}

// Asks the shared set first and the database only on a miss. Just the presence of a row is
// remembered, not its absence, because a row may be added at any time.
bool DownloadState::HasStatus(const DownloadRequestTarget& target) const
{
    RequireKind(target);
    KnownDownloadRows& known = KnownDownloadRows::The();
    const std::string key = KnownDownloadRows::Key(KnownRowsFile(), target);
    if (known.Contains(key))
        return true;
    // Taken before the row is read: taken afterwards, it could hide a deletion that fell between
    // the read and the Add.
    const uint64_t generation = known.Generation();
    if (GetStatus(target).IsNull())
        return false;
    known.Add(key, generation);
    return true;
}

// The number is worked out once per connection and becomes part of each key, which keeps rows of
// different database files apart.
uint32_t DownloadState::KnownRowsFile() const
{
    if (m_knownRowsFile.IsNull())
        m_knownRowsFile = KnownDownloadRows::FileNumber(m_db.Get());
    return m_knownRowsFile.Value();
}

// The result runs parallel to which: has[i] speaks for targets.Target(which[i]). With which = {4,
// 9} and only target 4 known, the loop skips entry 0 and queries the database for target 9 alone.
std::vector<bool> DownloadState::HasStatuses(const PostedTargets& targets, const std::vector<uint32_t>& which) const
{
    KnownDownloadRows& known = KnownDownloadRows::The();
    const KnownDownloadRows::KeyText keys = KnownDownloadRows::Keys(KnownRowsFile(), targets, which);
    std::vector<bool> has = known.ContainsAllIn(keys);
    for (std::size_t i = 0; i < which.size(); ++i) {
        if (has[i])
            continue;
        const uint64_t generation = known.Generation();
        if (GetStatus(targets.Target(which[i])).IsNull())
            continue;
        known.Add(keys[i], generation);
        has[i] = true;
    }
    return has;
}

bool DownloadState::IsActiveDownloadsNoSpaceError(const NullOr<DownloadStatus>& status) const
{
    // The order of the tests matters: status and error are each checked for null before their
    // Value() is read.
    return !status.IsNull() && status.Value().state == DownloadStatus::FAILED && !status.Value().error.IsNull() &&
           status.Value().error.Value().code == DownloadError::ActiveDownloadsNoSpace;
}

bool DownloadState::IsActiveDownloadsNoSpaceError(const DownloadRequestTarget& target) const
{
    return IsActiveDownloadsNoSpaceError(GetStatus(target));
}

// Changes an existing row only; if the action and index have none, the update matches nothing and
// no error is raised. SetSize and SetContentLength behave the same way.
void DownloadState::SetHash(ActionID action, uint32_t index, const OpenSSLHashValue& hash)
{
    const DownloadStateWriteTurn turn(m_db.Get());
    Statement s = Prepared("update INDEXED_DOWNLOADS set HashAlgorithm = ?1, HashValue = ?2 where ActionID = ?3 and DownloadIndex = ?4");
    SQLite::bind(s, 1, 2, hash);
    SQLite::bind(s, 3, action);
    SQLite::bind(s, 4, index);
    SQLite::Stepper step(s);
}

// Null can mean either no row or a row whose hash is not known yet. noSpace is written only when a
// row is found, so the caller should set it beforehand.
NullOr<OpenSSLHashValue> DownloadState::GetHash(ActionID action, uint32_t index, NullOrRef<bool> noSpace) const
{
    Statement s = Prepared("select HashAlgorithm, HashValue, Status, LastUpdate, ErrorCode, ErrorString, RetryCount "
              "from INDEXED_DOWNLOADS where ActionID = ?1 and DownloadIndex = ?2");
    SQLite::bind(s, 1, action);
    SQLite::bind(s, 2, index);
    SQLite::Stepper step(s);
    if (!step.HasRow())
        return NullOr<OpenSSLHashValue>();
    // Columns 2 to 6 repeat the column order of cSelectStatus, which lets ColumnStatus read them
    // from offset 2.
    if (!noSpace.IsNull())
        noSpace.Value() = IsActiveDownloadsNoSpaceError(NullOr<DownloadStatus>(ColumnStatus(s, 2)));
    return SQLite::column<NullOr<OpenSSLHashValue>>(s, 0, 1);
}

void DownloadState::SetSize(ActionID action, uint32_t index, uint64_t size)
{
    const DownloadStateWriteTurn turn(m_db.Get());
    Statement s = Prepared("update INDEXED_DOWNLOADS set Size = ?1 where ActionID = ?2 and DownloadIndex = ?3");
    SQLite::bind(s, 1, size);
    SQLite::bind(s, 2, action);
    SQLite::bind(s, 3, index);
    SQLite::Stepper step(s);
}

// Null covers both a missing row and a size not yet stored.
NullOr<uint64_t> DownloadState::GetSize(ActionID action, uint32_t index) const
{
    Statement s = Prepared("select Size from INDEXED_DOWNLOADS where ActionID = ?1 and DownloadIndex = ?2");
    SQLite::bind(s, 1, action);
    SQLite::bind(s, 2, index);
    SQLite::Stepper step(s);
    return step.HasRow() ? SQLite::column<NullOr<uint64_t>>(s, 0) : NullOr<uint64_t>();
}

// Kept in its own column, so storing a content length leaves the value from SetSize as it is.
void DownloadState::SetContentLength(ActionID action, uint32_t index, uint64_t length)
{
    const DownloadStateWriteTurn turn(m_db.Get());
    Statement s = Prepared("update INDEXED_DOWNLOADS set ContentLength = ?1 where ActionID = ?2 and DownloadIndex = ?3");
    SQLite::bind(s, 1, length);
    SQLite::bind(s, 2, action);
    SQLite::bind(s, 3, index);
    SQLite::Stepper step(s);
}

NullOr<uint64_t> DownloadState::GetContentLength(ActionID action, uint32_t index) const
{
    Statement s = Prepared("select ContentLength from INDEXED_DOWNLOADS where ActionID = ?1 and DownloadIndex = ?2");
    SQLite::bind(s, 1, action);
    SQLite::bind(s, 2, index);
    SQLite::Stepper step(s);
    // The column is read only when there is a row; a null in it comes back as null too.
    return step.HasRow() ? SQLite::column<NullOr<uint64_t>>(s, 0) : NullOr<uint64_t>();
}
