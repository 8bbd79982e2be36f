#include "download/DownloadStateRows.h"

#include "crypto/ChecksumReceiver.h"

namespace DownloadStateRows {

DownloadStatus::State ColumnState(sqlite3_stmt* s, int i)
{
    const long long v = SQLite::column_int64(s, i);
    if (v < DownloadStatus::NEW || v > DownloadStatus::SUSPENDED)
        SQLite::ThrowIntegerOutOfRange();
    return static_cast<DownloadStatus::State>(v);
}

NullOr<DownloadError> ColumnError(sqlite3_stmt* s, int code, int message)
{
    if (SQLite::column_type(s, code) == SQLITE_NULL || SQLite::column_type(s, message) == SQLITE_NULL)
        return NullOr<DownloadError>();
    const uint32_t number = SQLite::column<uint32_t>(s, code);
    return NullOr<DownloadError>(DownloadError(static_cast<DownloadError::DownloadErrorCode>(number),
                                               SQLite::column<UStringRef<UTF8>>(s, message)));
}

void BindError(sqlite3_stmt* s, int code, int message, const NullOr<DownloadError>& error)
{
    if (error.IsNull())
        return;
    SQLite::bind(s, code, static_cast<uint32_t>(error.Value().code));
    SQLite::Binder<UStringRef<UTF8>>::Bind(s, message, error.Value().message.Ref());
}

DownloadStatus ColumnStatus(sqlite3_stmt* s, int first)
{
    return DownloadStatus(ColumnState(s, first), SQLite::column<Instant>(s, first + 1),
                          SQLite::column<uint32_t>(s, first + 4), ColumnError(s, first + 2, first + 3));
}

uint32_t HashCRC(const OpenSSLHashValue& hash)
{
    ChecksumReceiver crc;
    crc.Start();
    crc.Receive(hash.Bytes());
    crc.ReceiveEnd();
    return crc.Checksum();
}

const OpenSSLHashValue& KeyHash(const DownloadRequestTarget& target) { return target.GetHashes().front(); }

}  // namespace DownloadStateRows
