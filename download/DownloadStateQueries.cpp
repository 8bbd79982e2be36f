// The list queries and bulk maintenance of DownloadState.

#include <string>

#include "download/DownloadState.h"
#include "download/DownloadStateRows.h"
#include "download/DownloadStateWriteTurn.h"
#include "download/KnownDownloadRows.h"

using namespace DownloadStateRows;

namespace {

enum Kind : int32_t { URLKind = 0, IndexedKind = 1, DynamicKind = 2 };

const char* const cStatusColumns = "Status, LastUpdate, ErrorCode, ErrorString, RetryCount";

// Columns 0.. of the selects below: the target's fields for its kind.
DownloadRequestTarget ColumnTarget(sqlite3_stmt* s, int kind)
{
    const ActionID action = SQLite::column<uint32_t>(s, 0);
    if (kind == URLKind)
        return DownloadRequestTarget::URLRequest(action);
    if (kind == IndexedKind)
        return DownloadRequestTarget::Indexed(action, SQLite::column<uint32_t>(s, 1), SQLite::column<URL>(s, 2),
                                              SQLite::column<NullOr<OpenSSLHashValue>>(s, 3, 4),
                                              SQLite::column<NullOr<uint64_t>>(s, 5));
    return DownloadRequestTarget::Dynamic(action, SQLite::column<OpenSSLHashValue>(s, 1, 2),
                                          SQLite::column<uint64_t>(s, 3), SQLite::column<URL>(s, 4));
}

const char* TargetColumns(int kind)
{
    switch (kind) {
    case URLKind: return "ActionID";
    case IndexedKind: return "ActionID, DownloadIndex, URL, HashAlgorithm, HashValue, Size";
    default: return "ActionID, HashAlgorithm, HashValue, Size, URL";
    }
}

int StatusColumn(int kind) { return kind == URLKind ? 1 : kind == IndexedKind ? 6 : 5; }

const char* Table(int kind)
{
    return kind == URLKind ? "URL_REQUESTS" : kind == IndexedKind ? "INDEXED_DOWNLOADS" : "DYNAMIC_DOWNLOADS";
}

std::string Select(int kind, const std::string& where, bool withStatus)
{
    std::string sql = std::string("select ") + TargetColumns(kind);
    if (withStatus)
        sql += std::string(", ") + cStatusColumns;
    return sql + " from " + Table(kind) + " where " + where;
}

// Steps through the rows, building each target; the no-space flag, when given, or-ed over the rows.
std::vector<DownloadRequestTarget> Collect(const DownloadState& state, sqlite3_stmt* s, int kind,
                                           NullOrRef<bool> noSpace, size_t limit = SIZE_MAX)
{
    std::vector<DownloadRequestTarget> targets;
    for (SQLite::Stepper step(s); step.HasRow() && targets.size() < limit; step.step()) {
        targets.push_back(ColumnTarget(s, kind));
        if (!noSpace.IsNull() && !noSpace.Value())
            noSpace.Value() =
                state.IsActiveDownloadsNoSpaceError(NullOr<DownloadStatus>(ColumnStatus(s, StatusColumn(kind))));
    }
    return targets;
}

Instant RecentBound(Instant now) { return now - TimeInterval(DownloadState::cRecentMicroseconds); }

}  // namespace

std::vector<DownloadRequestTarget> DownloadState::GetIndexedDownloads(ActionID action, NullOrRef<bool> noSpace) const
{
    Statement s = Prepared(Select(IndexedKind, "ActionID = ?1", !noSpace.IsNull()).c_str());
    SQLite::bind(s, 1, action);
    return Collect(*this, s, IndexedKind, noSpace);
}

void DownloadState::SetIndexedDownloads(ActionID action, const std::vector<DownloadRequestTarget>& targets)
{
    const DownloadStateWriteTurn turn(m_db.Get());
    {
        Statement s = Prepared("delete from INDEXED_DOWNLOADS where ActionID = ?1");
        SQLite::bind(s, 1, action);
        SQLite::Stepper step(s);
    }
    KnownDownloadRows::The().RowsDeleted(m_db.Get());
    for (const DownloadRequestTarget& target : targets)
        MarkNew(target);
}

void DownloadState::DeleteIndexedDownloads(ActionID action)
{
    const DownloadStateWriteTurn turn(m_db.Get());
    for (const char* sql : {"delete from URL_REQUESTS where ActionID = ?1",
                            "delete from INDEXED_DOWNLOADS where ActionID = ?1"}) {
        Statement s = Prepared(sql);
        SQLite::bind(s, 1, action);
        SQLite::Stepper step(s);
    }
    KnownDownloadRows::The().RowsDeleted(m_db.Get());
}

std::vector<DownloadRequestTarget> DownloadState::GetLast20DynamicDownloads(ActionID action) const
{
    Statement s = Prepared(Select(DynamicKind, "ActionID = ?1 and LastUpdate >= ?2", false).c_str());
    SQLite::bind(s, 1, action);
    SQLite::bind(s, 2, RecentBound(m_clock.Now()));
    return Collect(*this, s, DynamicKind, NullOrRef<bool>(), 20);
}

std::vector<DownloadRequestTarget> DownloadState::GetRecentDynamicDownloads(uint32_t crc) const
{
    Statement s = Prepared(Select(DynamicKind, "CRC = ?1 and LastUpdate >= ?2", false).c_str());
    SQLite::bind(s, 1, crc);
    SQLite::bind(s, 2, RecentBound(m_clock.Now()));
    return Collect(*this, s, DynamicKind, NullOrRef<bool>());
}

std::vector<DownloadRequestTarget> DownloadState::GetRecentDynamicDownloads(const OpenSSLHashValue& hash,
                                                                            NullOrRef<bool> noSpace) const
{
    Statement s = Prepared(Select(DynamicKind, "HashAlgorithm = ?1 and HashValue = ?2 and LastUpdate >= ?3", !noSpace.IsNull()).c_str());
    SQLite::bind(s, 1, 2, hash);
    SQLite::bind(s, 3, RecentBound(m_clock.Now()));
    return Collect(*this, s, DynamicKind, noSpace);
}

bool DownloadState::IsActiveDownloadsNoSpaceErrorInDynamicDownloads(const NullOr<ActionID>& action,
                                                                    const std::vector<OpenSSLHashValue>& hashes) const
{
    if (hashes.empty())
        return false;
    // Only the number of hashes and the presence of an action shape the text; every value is a parameter.
    std::string sql = std::string("select ") + cStatusColumns + " from DYNAMIC_DOWNLOADS where ";
    int next = 1;
    if (!action.IsNull())
        sql += "ActionID = ?" + std::to_string(next++) + " and ";
    sql += "(";
    for (size_t i = 0; i < hashes.size(); ++i) {
        if (i != 0)
            sql += " or ";
        sql += "(HashAlgorithm = ?" + std::to_string(next) + " and cast(HashValue as text) = ?" +
               std::to_string(next + 1) + ")";
        next += 2;
    }
    sql += ")";
    Statement s = Prepared(sql.c_str());
    int i = 1;
    if (!action.IsNull())
        SQLite::bind(s, i++, action.Value());
    for (const OpenSSLHashValue& hash : hashes) {
        const CopiedUString<UTF8> name = hash.GetAlgorithmName();
        SQLite::Binder<UStringRef<UTF8>>::Bind(s, i, name.Ref());
        const std::string hex = hash.AsHexString();
        SQLite::bind(s, i + 1, ConstData(hex.data(), hex.size()));
        i += 2;
    }
    for (SQLite::Stepper step(s); step.HasRow(); step.step())
        if (IsActiveDownloadsNoSpaceError(NullOr<DownloadStatus>(ColumnStatus(s, 0))))
            return true;
    return false;
}

std::vector<ActionID> DownloadState::GetAllActionIDs() const
{
    Statement s = Prepared("select ActionID from INDEXED_DOWNLOADS union select ActionID from DYNAMIC_DOWNLOADS");
    std::vector<ActionID> actions;
    for (SQLite::Stepper step(s); step.HasRow(); step.step())
        actions.push_back(SQLite::column<uint32_t>(s, 0));
    return actions;
}

void DownloadState::AddSelected(int kind, bool retryable, std::vector<DownloadRequestTarget>& out) const
{
    const char* const retryableWhere =
        "Status = ?1 or (Status = ?2 and RetryCount < ?3 and (LastUpdate > ?4 or LastUpdate <= ?5))";
    const Statement s = Prepared(Select(kind, retryable ? retryableWhere : "Status = ?1", false));
    if (retryable) {
        const Instant now = m_clock.Now();
        SQLite::bind(s, 1, DownloadStatus::NEW);
        SQLite::bind(s, 2, DownloadStatus::FAILED);
        SQLite::bind(s, 3, m_settings.RetryLimit());
        SQLite::bind(s, 4, now);
        SQLite::bind(s, 5, now - m_settings.RetryInterval());
    } else {
        SQLite::bind(s, 1, DownloadStatus::SUSPENDED);
    }
    for (DownloadRequestTarget& target : Collect(*this, s, kind, NullOrRef<bool>()))
        out.push_back(std::move(target));
}

void DownloadState::AddSuspendedURLRequests(std::vector<DownloadRequestTarget>& out) const
{
    AddSelected(URLKind, false, out);
}
void DownloadState::AddSuspendedIndexedDownloads(std::vector<DownloadRequestTarget>& out) const
{
    AddSelected(IndexedKind, false, out);
}
void DownloadState::AddSuspendedDynamicDownloads(std::vector<DownloadRequestTarget>& out) const
{
    AddSelected(DynamicKind, false, out);
}
std::vector<DownloadRequestTarget> DownloadState::GetSuspendedDownloads() const
{
    std::vector<DownloadRequestTarget> out;
    AddSuspendedURLRequests(out);
    AddSuspendedIndexedDownloads(out);
    AddSuspendedDynamicDownloads(out);
    return out;
}

void DownloadState::AddRetryableURLRequests(std::vector<DownloadRequestTarget>& out) const
{
    AddSelected(URLKind, true, out);
}
void DownloadState::AddRetryableIndexedDownloads(std::vector<DownloadRequestTarget>& out) const
{
    AddSelected(IndexedKind, true, out);
}
void DownloadState::AddRetryableDynamicDownloads(std::vector<DownloadRequestTarget>& out) const
{
    AddSelected(DynamicKind, true, out);
}
std::vector<DownloadRequestTarget> DownloadState::GetRetryableDownloads() const
{
    std::vector<DownloadRequestTarget> out;
    AddRetryableURLRequests(out);
    AddRetryableIndexedDownloads(out);
    AddRetryableDynamicDownloads(out);
    return out;
}

void DownloadState::ChangeRetryCount(const DownloadRequestTarget& target, const char* assignment)
{
    const DownloadStateWriteTurn turn(m_db.Get());
    std::string sql = std::string("update ");
    if (target.IsURLRequest())
        sql += std::string("URL_REQUESTS set RetryCount = ") + assignment + " where ActionID = ?1";
    else if (target.IsIndexed())
        sql += std::string("INDEXED_DOWNLOADS set RetryCount = ") + assignment +
               " where ActionID = ?1 and DownloadIndex = ?2";
    else
        sql += std::string("DYNAMIC_DOWNLOADS set RetryCount = ") + assignment +
               " where HashAlgorithm = ?1 and HashValue = ?2";
    Statement s = Prepared(sql.c_str());
    if (target.IsURLRequest() || target.IsIndexed()) {
        SQLite::bind(s, 1, target.GetActionID().Value());
        if (target.IsIndexed())
            SQLite::bind(s, 2, target.GetIndex().Value());
    } else {
        SQLite::bind(s, 1, 2, KeyHash(target));
    }
    SQLite::Stepper step(s);
}

void DownloadState::ClearRetryCount(const DownloadRequestTarget& target) { ChangeRetryCount(target, "0"); }
void DownloadState::IncrementRetryCount(const DownloadRequestTarget& target)
{
    ChangeRetryCount(target, "RetryCount + 1");
}
void DownloadState::SetMaxRetryCount(const DownloadRequestTarget& target) { ChangeRetryCount(target, "4294967295"); }

void DownloadState::DeleteObsoleteDownloads(const Instant& before)
{
    const DownloadStateWriteTurn turn(m_db.Get());
    for (const char* sql : {"delete from URL_REQUESTS where LastUpdate < ?1",
                            "delete from INDEXED_DOWNLOADS where LastUpdate < ?1",
                            "delete from DYNAMIC_DOWNLOADS where LastUpdate < ?1"}) {
        Statement s = Prepared(sql);
        SQLite::bind(s, 1, before);
        SQLite::Stepper step(s);
    }
    KnownDownloadRows::The().RowsDeleted(m_db.Get());
}

void DownloadState::Clear()
{
    const DownloadStateWriteTurn turn(m_db.Get());
    for (const char* sql : {"delete from DYNAMIC_DOWNLOADS", "delete from INDEXED_DOWNLOADS", "delete from URL_REQUESTS"})
        SQLite::exec(m_db, sql);
    KnownDownloadRows::The().RowsDeleted(m_db.Get());
}
