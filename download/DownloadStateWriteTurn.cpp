#include "download/DownloadStateWriteTurn.h"

namespace {

std::recursive_mutex& Turns()
{
    static std::recursive_mutex turns;
    return turns;
}

bool Reading(sqlite3* db)
{
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s))
        if (sqlite3_stmt_busy(s) != 0)
            return true;
    return false;
}

}  // namespace

DownloadStateWriteTurn::DownloadStateWriteTurn(sqlite3* db) : m_turn(Turns(), std::defer_lock)
{
    if (!Reading(db))
        m_turn.lock();
}
