#pragma once
// The thin layer over SQLite 3 that every store of the relay uses: owned connections and statements, errors as
// SQLite::Error with SQLite's message and both parts of the extended result code, scoped transactions with a
// commit that retries, a statement stepper, a schema dump, and the typed SQLite::bind / SQLite::column family.
//
// Binders for types of higher layers (URL, digests, a store's own records) are specialisations of
// SQLite::Binder<T> defined beside those types in the same pattern.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/ConstData.h"
#include "core/ManyVersion.h"
#include "core/NullOr.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/ExceptionPL.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"
#include "text/time/TimeInterval.h"

namespace SQLite {

// "<message> (SQLite error <code >> 8>-<code & 255>)": with extended result codes the extension, then the
// primary code (busy: 0-5; the extended read error 266: 1-10).
class Error : public ExceptionPL {
public:
    Error(uint32_t code, const UStringRef<UTF8>& message);
    uint32_t Code() const { return code; }

private:
    uint32_t code;
};

// Throws Error(result, the connection's message) when result is not 0.
void ThrowError(int result, sqlite3* connection);
void ThrowError(int result, sqlite3_stmt* statement);

// The sole owner of one connection; moves, never copies.
class AutoDatabase {
public:
    AutoDatabase() = default;
    explicit AutoDatabase(sqlite3* connection) : db(connection) {}
    AutoDatabase(AutoDatabase&& other) noexcept : db(other.db) { other.db = nullptr; }
    AutoDatabase& operator=(AutoDatabase&& other);
    AutoDatabase(const AutoDatabase&) = delete;
    AutoDatabase& operator=(const AutoDatabase&) = delete;
    // Closes the connection. A close that fails (statements still open) is handed to SQLite to finish once
    // they are finalized, since a destructor cannot report it; Close() reports it instead.
    ~AutoDatabase();

    sqlite3* Get() const { return db; }
    operator sqlite3*() const { return db; }  // NOLINT: used wherever the C interface takes a connection
    sqlite3* Release();
    // Closes now; a failed close throws Error and leaves the connection owned.
    void Close();

    // Null is ignored; otherwise sqlite3_close, whose failure throws Error.
    static void Dispose(sqlite3* connection);

private:
    sqlite3* db = nullptr;
};

// The sole owner of one prepared statement; finalizing ignores its result.
class AutoStmt {
public:
    AutoStmt() = default;
    explicit AutoStmt(sqlite3_stmt* statement) : stmt(statement) {}
    AutoStmt(AutoStmt&& other) noexcept : stmt(other.stmt) { other.stmt = nullptr; }
    AutoStmt& operator=(AutoStmt&& other) noexcept;
    AutoStmt(const AutoStmt&) = delete;
    AutoStmt& operator=(const AutoStmt&) = delete;
    ~AutoStmt() { Dispose(stmt); }

    sqlite3_stmt* Get() const { return stmt; }
    operator sqlite3_stmt*() const { return stmt; }  // NOLINT

    static void Dispose(sqlite3_stmt* statement) { sqlite3_finalize(statement); }

private:
    sqlite3_stmt* stmt = nullptr;
};

// Read-write, created when missing; extended result codes on. A failure throws Error and closes the
// half-open connection.
AutoDatabase open_db(const char* path);
AutoDatabase open_read_only(const char* path);

void busy_timeout(sqlite3* db, int milliseconds);
void exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**) = nullptr,
          void* argument = nullptr);
// length -1 for a NUL-terminated text.
AutoStmt prepare(sqlite3* db, const char* sql, int length = -1);
int64_t last_insert_rowid(sqlite3* db);
int32_t changes(sqlite3* db);

// Each throws Error on failure. The destructor is SQLite's; SQLITE_TRANSIENT makes SQLite copy the bytes.
void bind_int(sqlite3_stmt* s, int index, int value);
void bind_int64(sqlite3_stmt* s, int index, long long value);
void bind_double(sqlite3_stmt* s, int index, double value);
void bind_null(sqlite3_stmt* s, int index);
void bind_text(sqlite3_stmt* s, int index, const char* text, int length, sqlite3_destructor_type destructor);
void bind_blob(sqlite3_stmt* s, int index, ConstData bytes, sqlite3_destructor_type destructor);

int column_count(sqlite3_stmt* s);
int column_int(sqlite3_stmt* s, int index);
long long column_int64(sqlite3_stmt* s, int index);
double column_double(sqlite3_stmt* s, int index);
const unsigned char* column_text(sqlite3_stmt* s, int index);
// SQLite's storage class; SQLITE_NULL (5) for NULL.
int column_type(sqlite3_stmt* s, int index);
ConstData column_blob(sqlite3_stmt* s, int index);
// A null name (out of memory) throws Error with code 7.
AutoUString<UTF8> column_name(sqlite3_stmt* s, int index);

// Steps a statement it does not own. Made positioned on the first result: the constructor steps once.
class Stepper {
public:
    explicit Stepper(sqlite3_stmt* statement);

    // SQLITE_ROW (100) or SQLITE_DONE (101); anything else throws Error.
    int step();
    // Resets the statement (bindings stay) and steps once more.
    void reset();

    int result() const { return lastResult; }
    bool HasRow() const { return lastResult == SQLITE_ROW; }

private:
    sqlite3_stmt* statement;
    int32_t lastResult = 0;
};

// A scoped transaction: rolled back, silently, when it goes out of scope still open.
class Transaction {
public:
    enum Mode : int32_t { deferred = 0, immediate = 1, exclusive = 2 };

    explicit Transaction(sqlite3* db, Mode mode = deferred);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();
    // Up to 9 commits with pauses of 40 ms doubling between them (10.2 s in all); the ninth failure is
    // rethrown and the transaction stays open. Nothing when already committed or rolled back.
    void CommitWithRetry();
    void Rollback();

    bool IsOpen() const { return open; }

private:
    sqlite3* db;
    bool open;
};

// The pauses of CommitWithRetry go through a replaceable sleeper so that tests can count them. Returns the
// previous sleeper; null restores the real sleep.
using CommitRetrySleeper = void (*)(uint32_t milliseconds);
CommitRetrySleeper SetCommitRetrySleeper(CommitRetrySleeper sleeper);

// The sql of every table, then of every index, each in name order and followed by ";". Empty for a new,
// empty database.
std::string DatabaseSchema(sqlite3* db);

// ---- Typed parameters and columns ----

[[noreturn]] void ThrowIntegerOutOfRange();

template <class T, class Enable = void>
struct Binder;

template <>
struct Binder<bool> {
    static void Bind(sqlite3_stmt* s, int i, bool v) { bind_int(s, i, v ? 1 : 0); }
    static bool Column(sqlite3_stmt* s, int i) { return column_int(s, i) != 0; }
};

// The relay's 32-bit integers; a column outside their range throws std::out_of_range.
template <>
struct Binder<int32_t> {
    static void Bind(sqlite3_stmt* s, int i, int32_t v) { bind_int64(s, i, v); }
    static int32_t Column(sqlite3_stmt* s, int i)
    {
        const long long v = column_int64(s, i);
        if (v < INT32_MIN || v > INT32_MAX)
            ThrowIntegerOutOfRange();
        return static_cast<int32_t>(v);
    }
};

template <>
struct Binder<uint32_t> {
    static void Bind(sqlite3_stmt* s, int i, uint32_t v) { bind_int64(s, i, static_cast<long long>(v)); }
    static uint32_t Column(sqlite3_stmt* s, int i)
    {
        const long long v = column_int64(s, i);
        if (v < 0 || v > static_cast<long long>(UINT32_MAX))
            ThrowIntegerOutOfRange();
        return static_cast<uint32_t>(v);
    }
};

// 64-bit integers, signed or unsigned, bound and read bit for bit.
template <class T>
struct Binder<T, std::enable_if_t<std::is_integral<T>::value && sizeof(T) == 8>> {
    static void Bind(sqlite3_stmt* s, int i, T v) { bind_int64(s, i, static_cast<long long>(v)); }
    static T Column(sqlite3_stmt* s, int i) { return static_cast<T>(column_int64(s, i)); }
};

// Enumerations: their value, zero-extended.
template <class T>
struct Binder<T, std::enable_if_t<std::is_enum<T>::value>> {
    static void Bind(sqlite3_stmt* s, int i, T v)
    {
        using U = std::make_unsigned_t<std::underlying_type_t<T>>;
        bind_int64(s, i, static_cast<long long>(static_cast<uint64_t>(static_cast<U>(v))));
    }
};

// Whole seconds; the sub-second part is lost.
template <>
struct Binder<Instant> {
    static void Bind(sqlite3_stmt* s, int i, Instant v) { bind_int64(s, i, v.Microseconds() / 1000000); }
    // A stored count of seconds too large for microseconds (a damaged or foreign file) reads as the nearest time
    // there is, never as one wrapped around to some other date.
    static Instant Column(sqlite3_stmt* s, int i)
    {
        constexpr long long cLimit = std::numeric_limits<int64_t>::max() / 1000000;
        const long long seconds = std::max(-cLimit, std::min(cLimit, column_int64(s, i)));
        return Instant(static_cast<int64_t>(seconds) * 1000000);
    }
};

// Text of the bytes; empty data is an empty text, not NULL.
template <>
struct Binder<ConstData> {
    static void Bind(sqlite3_stmt* s, int i, ConstData v);
};

// Local 8-bit text, transcoded to UTF-8.
template <>
struct Binder<std::string> {
    static void Bind(sqlite3_stmt* s, int i, const std::string& v);
};

template <>
struct Binder<UStringRef<UTF8>> {
    // A view without storage binds an empty text, or NULL when nullable is set.
    static void Bind(sqlite3_stmt* s, int i, const UStringRef<UTF8>& v, bool nullable = false);
    // Valid until the statement is stepped, reset or finalized.
    static UStringRef<UTF8> Column(sqlite3_stmt* s, int i);
};

// A blob of the bytes; an empty vector binds NULL.
template <>
struct Binder<std::vector<unsigned char>> {
    static void Bind(sqlite3_stmt* s, int i, const std::vector<unsigned char>& v);
    // A copy of the bytes (empty for NULL).
    static std::vector<unsigned char> Column(sqlite3_stmt* s, int i);
};

// A blob holding the version's binary record form.
template <>
struct Binder<ManyVersion> {
    static void Bind(sqlite3_stmt* s, int i, const ManyVersion& v);
    static ManyVersion Column(sqlite3_stmt* s, int i);
};

// Nothing is bound when null (the parameter keeps its previous binding: NULL in a fresh statement).
template <class T>
struct Binder<NullOr<T>> {
    static void Bind(sqlite3_stmt* s, int i, const NullOr<T>& v)
    {
        if (!v.IsNull())
            Binder<T>::Bind(s, i, v.Value());
    }
    static NullOr<T> Column(sqlite3_stmt* s, int i)
    {
        if (column_type(s, i) == SQLITE_NULL)
            return NullOr<T>();
        return NullOr<T>(Binder<T>::Column(s, i));
    }
};

template <class T>
struct Binder<NullOrConstRef<T>> {
    static void Bind(sqlite3_stmt* s, int i, const NullOrConstRef<T>& v)
    {
        if (!v.IsNull())
            Binder<T>::Bind(s, i, v.Value());
    }
};

template <class T>
void bind(sqlite3_stmt* s, int index, const T& value)
{
    Binder<T>::Bind(s, index, value);
}
// String literals and other character arrays bind as the UTF-8 text before their NUL.
template <std::size_t N>
void bind(sqlite3_stmt* s, int index, const char (&text)[N])
{
    Binder<UStringRef<UTF8>>::Bind(s, index, U8(text));
}

template <class T>
T column(sqlite3_stmt* s, int index)
{
    return Binder<T>::Column(s, index);
}

// Types stored in two columns (a digest: its algorithm's name and its hex text).
template <class T>
void bind(sqlite3_stmt* s, int first, int second, const T& value)
{
    Binder<T>::Bind(s, first, second, value);
}
template <class T>
T column(sqlite3_stmt* s, int first, int second)
{
    return Binder<T>::Column(s, first, second);
}

}  // namespace SQLite

enum ConnectionType : int32_t { ReadWriteConnection = 0, ReadOnlyConnection = 1 };

// Opens the file by its UTF-8 path, read-only for ReadOnlyConnection, and sets the busy time-out: the forever
// interval waits 2,147,483,647 ms, any other interval its whole milliseconds.
SQLite::AutoDatabase OpenSQLiteDatabase(const FileLocation& file, const TimeInterval& busyTimeout,
                                        ConnectionType type = ReadWriteConnection);
// The busy time-out that OpenSQLiteDatabase sets for an interval.
int SQLiteBusyTimeoutMilliseconds(const TimeInterval& busyTimeout);
