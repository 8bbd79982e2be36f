#include "platform/SQLite.h"

#include <atomic>
#include <cstring>

#include "core/DataReader.h"
#include "core/MilliSecondSleep.h"
#include "core/StringReceiver.h"
#include "text/EncodingCast.h"
#include "text/Local8Bit.h"

namespace SQLite {

namespace {

std::string ErrorText(uint32_t code, const UStringRef<UTF8>& message)
{
    std::string text(reinterpret_cast<const char*>(message.begin()), message.SizeInUnits());
    text += " (SQLite error ";
    text += std::to_string(code >> 8);
    text += "-";
    text += std::to_string(code % 256);
    text += ")";
    return text;
}

UStringRef<UTF8> View(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

UStringRef<UTF8> View(const char* text)
{
    if (!text)
        return UStringRef<UTF8>();
    const auto* begin = reinterpret_cast<const uint8_t*>(text);
    return UStringRef<UTF8>(begin, begin + std::strlen(text));
}

// The connection's message, or SQLite's text for the code when there is no connection.
UStringRef<UTF8> MessageOf(int result, sqlite3* db) { return View(db ? sqlite3_errmsg(db) : sqlite3_errstr(result)); }

void RealSleep(uint32_t milliseconds) { MilliSecondSleep(milliseconds); }

std::atomic<CommitRetrySleeper> retrySleeper{&RealSleep};

// Opens, switches extended result codes on, and closes the half-open connection on any failure.
AutoDatabase Open(const char* path, int flags)
{
    // SQLite's allocation counters take one process-wide mutex on every malloc and free: with many threads on
    // their own connections they queued there. Nothing reads the counters. Before SQLite's first use only; a
    // refusal (already initialized) leaves them on.
    static const int countersOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    static_cast<void>(countersOff);
    sqlite3* raw = nullptr;
    int result = sqlite3_open_v2(path, &raw, flags, nullptr);
    AutoDatabase db(raw);
    if (result == SQLITE_OK)
        result = sqlite3_extended_result_codes(raw, 1);
    if (result != SQLITE_OK) {
        const Error error(static_cast<uint32_t>(result), MessageOf(result, raw));
        db = AutoDatabase();
        throw error;
    }
    return db;
}

}  // namespace

Error::Error(uint32_t c, const UStringRef<UTF8>& message) : ExceptionPL(View(ErrorText(c, message))), code(c) {}

void ThrowError(int result, sqlite3* connection)
{
    if (result != SQLITE_OK)
        throw Error(static_cast<uint32_t>(result), MessageOf(result, connection));
}

void ThrowError(int result, sqlite3_stmt* statement)
{
    ThrowError(result, statement ? sqlite3_db_handle(statement) : nullptr);
}

[[noreturn]] void ThrowIntegerOutOfRange() { throw std::out_of_range("SQLite integer value out of range"); }

// ---- Connections and statements ----

AutoDatabase& AutoDatabase::operator=(AutoDatabase&& other)
{
    if (this != &other) {
        sqlite3* old = db;
        db = other.db;
        other.db = nullptr;
        if (old && sqlite3_close(old) != SQLITE_OK)
            sqlite3_close_v2(old);
    }
    return *this;
}

AutoDatabase::~AutoDatabase()
{
    if (db && sqlite3_close(db) != SQLITE_OK)
        sqlite3_close_v2(db);
}

sqlite3* AutoDatabase::Release()
{
    sqlite3* released = db;
    db = nullptr;
    return released;
}

void AutoDatabase::Close()
{
    Dispose(db);
    db = nullptr;
}

void AutoDatabase::Dispose(sqlite3* connection)
{
    if (!connection)
        return;
    ThrowError(sqlite3_close(connection), connection);
}

AutoStmt& AutoStmt::operator=(AutoStmt&& other) noexcept
{
    if (this != &other) {
        Dispose(stmt);
        stmt = other.stmt;
        other.stmt = nullptr;
    }
    return *this;
}

AutoDatabase open_db(const char* path) { return Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); }

AutoDatabase open_read_only(const char* path) { return Open(path, SQLITE_OPEN_READONLY); }

void busy_timeout(sqlite3* db, int milliseconds) { ThrowError(sqlite3_busy_timeout(db, milliseconds), db); }

void exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* argument)
{
    ThrowError(sqlite3_exec(db, sql, callback, argument, nullptr), db);
}

AutoStmt prepare(sqlite3* db, const char* sql, int length)
{
    sqlite3_stmt* raw = nullptr;
    const int result = sqlite3_prepare_v2(db, sql, length, &raw, nullptr);
    AutoStmt stmt(raw);
    ThrowError(result, db);
    return stmt;
}

int64_t last_insert_rowid(sqlite3* db) { return sqlite3_last_insert_rowid(db); }

int32_t changes(sqlite3* db) { return sqlite3_changes(db); }

void bind_int(sqlite3_stmt* s, int index, int value) { ThrowError(sqlite3_bind_int(s, index, value), s); }

void bind_int64(sqlite3_stmt* s, int index, long long value)
{
    ThrowError(sqlite3_bind_int64(s, index, value), s);
}

void bind_double(sqlite3_stmt* s, int index, double value) { ThrowError(sqlite3_bind_double(s, index, value), s); }

void bind_null(sqlite3_stmt* s, int index) { ThrowError(sqlite3_bind_null(s, index), s); }

void bind_text(sqlite3_stmt* s, int index, const char* text, int length, sqlite3_destructor_type destructor)
{
    ThrowError(sqlite3_bind_text(s, index, text, length, destructor), s);
}

void bind_blob(sqlite3_stmt* s, int index, ConstData bytes, sqlite3_destructor_type destructor)
{
    ThrowError(sqlite3_bind_blob(s, index, bytes.m_begin, static_cast<int>(bytes.Length()), destructor), s);
}

int column_count(sqlite3_stmt* s) { return sqlite3_column_count(s); }
int column_int(sqlite3_stmt* s, int index) { return sqlite3_column_int(s, index); }
long long column_int64(sqlite3_stmt* s, int index) { return sqlite3_column_int64(s, index); }
double column_double(sqlite3_stmt* s, int index) { return sqlite3_column_double(s, index); }
const unsigned char* column_text(sqlite3_stmt* s, int index) { return sqlite3_column_text(s, index); }
int column_type(sqlite3_stmt* s, int index) { return sqlite3_column_type(s, index); }

ConstData column_blob(sqlite3_stmt* s, int index)
{
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, index));
    const int length = sqlite3_column_bytes(s, index);
    if (!bytes || length <= 0)
        return ConstData();
    return ConstData(bytes, bytes + length);
}

AutoUString<UTF8> column_name(sqlite3_stmt* s, int index)
{
    const char* name = sqlite3_column_name(s, index);
    if (!name)
        throw Error(SQLITE_NOMEM, MessageOf(SQLITE_NOMEM, nullptr));
    return MakeUString(View(name));
}

// ---- Stepping ----

Stepper::Stepper(sqlite3_stmt* s) : statement(s) { step(); }

int Stepper::step()
{
    lastResult = sqlite3_step(statement);
    if (lastResult != SQLITE_ROW && lastResult != SQLITE_DONE)
        ThrowError(lastResult, statement);
    return lastResult;
}

void Stepper::reset()
{
    ThrowError(sqlite3_reset(statement), statement);
    step();
}

// ---- Transactions ----

Transaction::Transaction(sqlite3* connection, Mode mode) : db(connection), open(true)
{
    switch (mode) {
    case immediate:
        exec(db, "begin immediate transaction");
        break;
    case exclusive:
        exec(db, "begin exclusive transaction");
        break;
    default:
        exec(db, "begin deferred transaction");
        break;
    }
}

Transaction::~Transaction()
{
    if (!open)
        return;
    try {
        Rollback();
    } catch (...) {
        // A scope left without a commit must not throw on top of whatever ended it.
    }
}

void Transaction::Commit()
{
    exec(db, "commit transaction");
    open = false;
}

void Transaction::CommitWithRetry()
{
    if (!open)
        return;
    uint32_t delay = 40;
    for (int attempt = 1;; ++attempt) {
        try {
            Commit();
            return;
        } catch (...) {
            if (attempt == 9)
                throw;
        }
        retrySleeper.load()(delay);
        delay *= 2;
    }
}

void Transaction::Rollback()
{
    exec(db, "rollback transaction");
    open = false;
}

CommitRetrySleeper SetCommitRetrySleeper(CommitRetrySleeper sleeper)
{
    return retrySleeper.exchange(sleeper ? sleeper : &RealSleep);
}

// ---- Schema ----

namespace {

void AppendStatements(sqlite3* db, const char* query, std::string& schema)
{
    AutoStmt stmt = prepare(db, query);
    for (Stepper stepper(stmt); stepper.HasRow(); stepper.step()) {
        const unsigned char* sql = column_text(stmt, 0);
        const int length = sqlite3_column_bytes(stmt, 0);
        if (sql && length > 0)
            schema.append(reinterpret_cast<const char*>(sql), static_cast<size_t>(length));
        schema += ";";
    }
    ThrowError(sqlite3_reset(stmt), stmt.Get());
}

}  // namespace

std::string DatabaseSchema(sqlite3* db)
{
    std::string schema;
    AppendStatements(db, "select sql from sqlite_master where sql is not null and type = 'table' order by name",
                     schema);
    AppendStatements(db, "select sql from sqlite_master where sql is not null and type = 'index' order by name",
                     schema);
    return schema;
}

// ---- Typed parameters and columns ----

void Binder<ConstData>::Bind(sqlite3_stmt* s, int i, ConstData v)
{
    // A null pointer would bind NULL: empty data is an empty text.
    static const char empty[1] = "";
    const char* text = v.Length() == 0 ? empty : v.Chars();
    bind_text(s, i, text, static_cast<int>(v.Length()), SQLITE_TRANSIENT);
}

void Binder<std::string>::Bind(sqlite3_stmt* s, int i, const std::string& v)
{
    const AutoUString<UTF8> utf8 = UnixPlatform::ToUTF8(EncodingCast<UStringRef<Local8Bit>>(v));
    Binder<ConstData>::Bind(s, i, ConstData(utf8.begin(), utf8.SizeInUnits()));
}

void Binder<UStringRef<UTF8>>::Bind(sqlite3_stmt* s, int i, const UStringRef<UTF8>& v, bool nullable)
{
    if (nullable && v.begin() == nullptr) {
        bind_null(s, i);
        return;
    }
    Binder<ConstData>::Bind(s, i, ConstData(v.begin(), v.SizeInUnits()));
}

UStringRef<UTF8> Binder<UStringRef<UTF8>>::Column(sqlite3_stmt* s, int i)
{
    const unsigned char* text = column_text(s, i);
    if (!text)
        return UStringRef<UTF8>();
    return UStringRef<UTF8>(text, text + sqlite3_column_bytes(s, i));
}

void Binder<std::vector<unsigned char>>::Bind(sqlite3_stmt* s, int i, const std::vector<unsigned char>& v)
{
    if (v.empty()) {
        bind_null(s, i);
        return;
    }
    bind_blob(s, i, ConstData(v.data(), v.size()), SQLITE_TRANSIENT);
}

std::vector<unsigned char> Binder<std::vector<unsigned char>>::Column(sqlite3_stmt* s, int i)
{
    const ConstData bytes = column_blob(s, i);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

void Binder<ManyVersion>::Bind(sqlite3_stmt* s, int i, const ManyVersion& v)
{
    std::string record;
    StringReceiver collect(record);
    DataSerialize(collect, ConstManyVersionRef(v));
    bind_blob(s, i, ConstData(record.data(), record.size()), SQLITE_TRANSIENT);
}

ManyVersion Binder<ManyVersion>::Column(sqlite3_stmt* s, int i)
{
    ConstDataReader reader(column_blob(s, i));
    ManyVersion v;
    DataSerialize(reader, v);
    return v;
}

}  // namespace SQLite

SQLite::AutoDatabase OpenSQLiteDatabase(const FileLocation& file, const TimeInterval& busyTimeout,
                                        ConnectionType type)
{
    const UStringRef<UTF8> path = file.PathRef();
    const std::string terminated(reinterpret_cast<const char*>(path.begin()), path.SizeInUnits());
    SQLite::AutoDatabase db =
        type == ReadOnlyConnection ? SQLite::open_read_only(terminated.c_str()) : SQLite::open_db(terminated.c_str());
    SQLite::busy_timeout(db, SQLiteBusyTimeoutMilliseconds(busyTimeout));
    return db;
}

int SQLiteBusyTimeoutMilliseconds(const TimeInterval& busyTimeout)
{
    const int64_t us = busyTimeout.Microseconds();
    if (us == INT64_MAX)
        return 0x7FFFFFFF;
    // Longer waits than SQLite can take are as long as it can wait; a negative one does not wait.
    const int64_t ms = us / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : (ms < 0 ? 0 : static_cast<int>(ms));
}
