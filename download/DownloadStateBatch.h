#pragma once

// One transaction around many changes of one download-state connection. A work pass changes the state of
// every target it touches, often thousands: one durable commit each made the pass as slow as the disk's
// flushes. Inside a batch every change of that connection (status changes included) joins one immediate
// transaction, committed by Commit or when the scope is left in any other way, so what the pass did before an
// exception stays recorded as it did when each change was its own commit. A crash before the commit loses the
// batch's changes, never a part of one: the rows keep their earlier states, which a restart takes up again.
//
// The batch holds the database's write lock and the process's write turn (DownloadStateWriteTurn): other
// connections' writers wait for it (readers do not). Nothing inside a batch may wait for a thread that writes
// the download state, nor write through another connection on the batch's own thread (the turn lets it in, and
// SQLite's lock then never comes free).

#include <optional>

#include "download/DownloadState.h"
#include "download/DownloadStateWriteTurn.h"

class DownloadStateBatch {
public:
    explicit DownloadStateBatch(DownloadState& state);
    ~DownloadStateBatch();
    DownloadStateBatch(const DownloadStateBatch&) = delete;
    DownloadStateBatch& operator=(const DownloadStateBatch&) = delete;

    // Commits; the connection's changes after it are each their own transaction again.
    void Commit();

private:
    sqlite3* m_db;
    std::optional<DownloadStateWriteTurn> m_turn;
    bool m_open;
};
