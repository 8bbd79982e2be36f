#pragma once

// Reading and binding the columns of the download-state tables, shared by the status operations and the
// list queries of DownloadState.

#include "crypto/OpenSSLHashValueSQLite.h"
#include "download/DownloadRequestTarget.h"
#include "download/DownloadStatus.h"
#include "formats/URLSQLiteBinder.h"
#include "platform/SQLite.h"

namespace DownloadStateRows {

// A stored state outside NEW..SUSPENDED is out of range: no row of the change table belongs to it.
DownloadStatus::State ColumnState(sqlite3_stmt* s, int i);
// Present only when both columns are set; the code must fit 32 bits.
NullOr<DownloadError> ColumnError(sqlite3_stmt* s, int code, int message);
void BindError(sqlite3_stmt* s, int code, int message, const NullOr<DownloadError>& error);
// Status, LastUpdate, ErrorCode, ErrorString, RetryCount from column first on.
DownloadStatus ColumnStatus(sqlite3_stmt* s, int first);

// CRC-32/BZIP2 of the digest's raw bytes.
uint32_t HashCRC(const OpenSSLHashValue& hash);

// The hash every statement uses: the first of the target's list.
const OpenSSLHashValue& KeyHash(const DownloadRequestTarget& target);

}  // namespace DownloadStateRows
