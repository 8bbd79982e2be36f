#include "download/DownloadStateBatch.h"

#include "download/KnownDownloadRows.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"

DownloadStateBatch::DownloadStateBatch(DownloadState& state) : m_db(state.Connection()), m_open(false)
{
    m_turn.emplace(m_db);
    SQLite::exec(m_db, "begin immediate transaction");
    m_open = true;
}

DownloadStateBatch::~DownloadStateBatch()
{
    if (!m_open)
        return;
    try {
        Commit();
    } catch (...) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << "DownloadState: committing a batch of changes failed: "
                                                     << MakeDiagnosticMessage();
    }
}

void DownloadStateBatch::Commit()
{
    if (!m_open)
        return;
    m_open = false;
    struct GiveTurnBack {
        std::optional<DownloadStateWriteTurn>& turn;
        ~GiveTurnBack()
        {
            // Rows the batch deleted were still read by other connections until now.
            KnownDownloadRows::The().TransactionEnded();
            turn.reset();
        }
    } giveBack{m_turn};
    // An error SQLite answers by rolling back (a full disk, an I/O error) has ended the transaction already.
    if (sqlite3_get_autocommit(m_db) != 0)
        return;
    try {
        SQLite::exec(m_db, "commit transaction");
    } catch (...) {
        // Given up, so that the connection's next change is a transaction of its own again.
        if (sqlite3_get_autocommit(m_db) == 0)
            sqlite3_exec(m_db, "rollback transaction", nullptr, nullptr, nullptr);
        throw;
    }
}
