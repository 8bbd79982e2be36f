#pragma once

// The state of every download the relay handles, kept in the SQLite file "DownloadState.db": one row per
// target (URL request, indexed or dynamic download) with its status and what the relay learned about it.
// Each object is one connection with an unlimited busy time-out; objects are built per thread or per
// operation and must not be shared by two threads at once. Start-up (schema, state texts, the reset of
// downloads a previous run left in progress) is InitializeDownloadState.
//
// Status changes follow a fixed table of allowed changes; a forbidden one throws InvalidDownloadStateChange
// and leaves the row as it was. The check and the write are one immediate transaction, so two connections
// cannot both pass the check for one target.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadClock.h"
#include "download/DownloadRequestTarget.h"
#include "download/DownloadSettingsProvider.h"
#include "download/DownloadStatus.h"
#include "download/InvalidDownloadStateChange.h"
#include "platform/SQLite.h"

class PostedTargets;

class DownloadState {
public:
    static constexpr int64_t SCHEMA_VERSION = 7;
    // A dynamic download at most this old is recent.
    static constexpr int64_t cRecentMicroseconds = 604800000000LL;
    static constexpr uint32_t cMaxRetryCount = 4294967295u;

    // Opens (creating when missing) the settings' DownloadStateLocation(); throws SQLite::Error.
    explicit DownloadState(const DownloadSettingsProvider& settings,
                           const DownloadClock& clock = SystemDownloadClock());
    // The same, waiting at most busyTimeout for a lock another connection holds (SQLite::Error SQLITE_BUSY past
    // it); the other forms wait for it as long as it takes.
    DownloadState(const DownloadSettingsProvider& settings, const TimeInterval& busyTimeout);

    // Schema, then the reset of abandoned downloads. The flag has no effect.
    void Initialize(bool);
    void UpdateAbandonedStates();

    bool ValidStateChange(DownloadStatus::State from, DownloadStatus::State to) const;

    // Writes state, timestamp and error (not the retry count), inserting the row when there is none.
    DownloadStatus UpdateStatus(const DownloadRequestTarget& target, DownloadStatus status);
    // A statement of the connection, prepared once and kept: reset and its bindings cleared when this ends, so
    // that no statement left on a row keeps a read transaction open. One still in use further up the stack
    // (a nested call with the same text) is not shared: a statement of its own is prepared and finalized.
    class Statement {
    public:
        Statement(sqlite3_stmt* statement, bool owned) : m_statement(statement), m_owned(owned) {}
        Statement(Statement&& other) noexcept : m_statement(other.m_statement), m_owned(other.m_owned)
        {
            other.m_statement = nullptr;
        }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        Statement& operator=(Statement&&) = delete;
        ~Statement();

        sqlite3_stmt* Get() const { return m_statement; }
        operator sqlite3_stmt*() const { return m_statement; }  // NOLINT: passed wherever SQLite takes one

    private:
        sqlite3_stmt* m_statement;
        bool m_owned;
    };
    // Throws SQLite::Error when the text does not prepare.
    Statement Prepared(const char* sql) const;
    Statement Prepared(const std::string& sql) const { return Prepared(sql.c_str()); }
    // The statements this connection has prepared (kept or not): the work of preparing, counted.
    uint64_t PreparedStatementCount() const { return m_prepared; }

    // The statement UpdateStatus completes; *next is the first parameter still to bind.
    Statement PrepareStatusUpdate(const DownloadRequestTarget& target, int* next, bool insert);

    void MarkNew(const DownloadRequestTarget& target);
    void MarkRequestSubmitted(const DownloadRequestTarget& target);
    void MarkQueued(const DownloadRequestTarget& target);
    void MarkDownloading(const DownloadRequestTarget& target);
    void MarkCompleted(const DownloadRequestTarget& target);
    void MarkSuspended(const DownloadRequestTarget& target);
    void MarkFailed(const DownloadRequestTarget& target, const DownloadError& error);

    NullOr<DownloadStatus> GetStatus(const DownloadRequestTarget& target) const;
    // Whether the target has a row: a row known to exist (KnownDownloadRows) is not asked of the file, and one
    // found there is remembered.
    bool HasStatus(const DownloadRequestTarget& target) const;
    // HasStatus of the posted targets numbered in which: the known rows are asked once for all of them (one
    // hold of each of their locks), the file only about the others; a target is made of one only to ask the file.
    std::vector<bool> HasStatuses(const PostedTargets& targets, const std::vector<uint32_t>& which) const;
    bool IsActiveDownloadsNoSpaceError(const NullOr<DownloadStatus>& status) const;
    bool IsActiveDownloadsNoSpaceError(const DownloadRequestTarget& target) const;

    // Attributes of an indexed download; setters do nothing and getters return empty without a row.
    void SetHash(ActionID action, uint32_t index, const OpenSSLHashValue& hash);
    // When noSpace refers to a flag and the row exists, the flag is set from the row's status.
    NullOr<OpenSSLHashValue> GetHash(ActionID action, uint32_t index, NullOrRef<bool> noSpace) const;
    void SetSize(ActionID action, uint32_t index, uint64_t size);
    NullOr<uint64_t> GetSize(ActionID action, uint32_t index) const;
    void SetContentLength(ActionID action, uint32_t index, uint64_t length);
    NullOr<uint64_t> GetContentLength(ActionID action, uint32_t index) const;

    // ---- Lists and maintenance ----
    // The flag, when given, is or-ed with the no-space test over the rows.
    std::vector<DownloadRequestTarget> GetIndexedDownloads(ActionID action, NullOrRef<bool> noSpace) const;
    // Deletes the action's indexed rows, then marks each target NEW in order.
    void SetIndexedDownloads(ActionID action, const std::vector<DownloadRequestTarget>& targets);
    void DeleteIndexedDownloads(ActionID action);

    // Recent: last updated within the past 7 days.
    std::vector<DownloadRequestTarget> GetLast20DynamicDownloads(ActionID action) const;
    std::vector<DownloadRequestTarget> GetRecentDynamicDownloads(uint32_t crc) const;
    std::vector<DownloadRequestTarget> GetRecentDynamicDownloads(const OpenSSLHashValue& hash,
                                                                 NullOrRef<bool> noSpace) const;
    bool IsActiveDownloadsNoSpaceErrorInDynamicDownloads(const NullOr<ActionID>& action,
                                                         const std::vector<OpenSSLHashValue>& hashes) const;

    // Actions with indexed or dynamic rows, each once.
    std::vector<ActionID> GetAllActionIDs() const;

    void AddSuspendedURLRequests(std::vector<DownloadRequestTarget>& out) const;
    void AddSuspendedIndexedDownloads(std::vector<DownloadRequestTarget>& out) const;
    void AddSuspendedDynamicDownloads(std::vector<DownloadRequestTarget>& out) const;
    std::vector<DownloadRequestTarget> GetSuspendedDownloads() const;
    // NEW, or FAILED below the retry limit and last updated at least the retry interval ago (or in the future).
    void AddRetryableURLRequests(std::vector<DownloadRequestTarget>& out) const;
    void AddRetryableIndexedDownloads(std::vector<DownloadRequestTarget>& out) const;
    void AddRetryableDynamicDownloads(std::vector<DownloadRequestTarget>& out) const;
    std::vector<DownloadRequestTarget> GetRetryableDownloads() const;

    // A dynamic download's counter is shared by every row with its first hash.
    void ClearRetryCount(const DownloadRequestTarget& target);
    void IncrementRetryCount(const DownloadRequestTarget& target);
    void SetMaxRetryCount(const DownloadRequestTarget& target);

    // Rows last updated before the instant's whole second.
    void DeleteObsoleteDownloads(const Instant& before);
    void Clear();

    sqlite3* Connection() const { return m_db.Get(); }
    // KnownDownloadRows::FileNumber of the connection, looked up once.
    uint32_t KnownRowsFile() const;

private:
    DownloadState(const DownloadSettingsProvider& settings, const DownloadClock& clock,
                  const TimeInterval& busyTimeout);

    void Mark(const DownloadRequestTarget& target, DownloadStatus::State state);
    void AddSelected(int kind, bool retryable, std::vector<DownloadRequestTarget>& out) const;
    void ChangeRetryCount(const DownloadRequestTarget& target, const char* assignment);

    const DownloadSettingsProvider& m_settings;
    const DownloadClock& m_clock;
    SQLite::AutoDatabase m_db;
    mutable NullOr<uint32_t> m_knownRowsFile;
    // Kept by their text; after m_db, so that they are finalized before the connection closes. A work pass
    // changes thousands of rows through the same few texts, and parsing each anew was most of a change's cost.
    mutable std::unordered_map<std::string, SQLite::AutoStmt> m_statements;
    mutable uint64_t m_prepared = 0;
};

// Creates the content folder and the database's folder, then initialises the schema. Called once by the
// relay body before any other user of the file is built. The flag has no effect.
void InitializeDownloadState(const DownloadSettingsProvider& settings, bool);
// Creates or upgrades the schema; true when the tables of another version were dropped. A stored version
// above SCHEMA_VERSION fails the requirement "schemaVersion < SCHEMA_VERSION" and leaves the file untouched.
bool InitializeDownloadState(sqlite3* db);
