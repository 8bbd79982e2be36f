#pragma once

// The writers of the download state in this process take turns on one mutex before SQLite's own lock. A
// writer kept out by SQLite's lock waits in its busy handler, whose back-off sleeps grow to 100 ms: with
// thousands of download threads each writing once while a work pass holds a batch, the file stood idle
// most of the time. Waiting here, the next writer starts as soon as the last one is done. SQLite's locking
// still decides between connections; this only orders them.
//
// A connection in the middle of a read (a statement still stepping) does not wait here: it holds the file's
// shared lock, which a batch needs gone before it can commit, so waiting for the batch's turn could close a
// circle. It goes straight to SQLite, which refuses that case at once instead of waiting.

#include <mutex>

#include "platform/SQLite.h"

class DownloadStateWriteTurn {
public:
    explicit DownloadStateWriteTurn(sqlite3* db);
    DownloadStateWriteTurn(const DownloadStateWriteTurn&) = delete;
    DownloadStateWriteTurn& operator=(const DownloadStateWriteTurn&) = delete;

private:
    // Re-entrant: a batch's own changes take the turn it holds.
    std::unique_lock<std::recursive_mutex> m_turn;
};
