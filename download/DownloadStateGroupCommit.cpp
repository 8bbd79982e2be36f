#include "download/DownloadStateGroupCommit.h"

#include <algorithm>

#include "download/DownloadStateWriteTurn.h"
#include "platform/SQLite.h"

DownloadStateGroupCommit& DownloadStateGroupCommit::The()
{
    static DownloadStateGroupCommit commits;
    return commits;
}

void DownloadStateGroupCommit::Run(sqlite3* db, const std::function<void(sqlite3*)>& change)
{
    const char* name = sqlite3_db_filename(db, "main");
    Change mine;
    mine.file = name != nullptr ? name : "";
    mine.change = &change;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiting.push_back(&mine);
    while (!mine.done) {
        if (m_writing) {
            m_changed.wait(lock);
            continue;
        }
        WriteRound(db, mine.file, lock);
    }
    if (mine.error)
        std::rethrow_exception(mine.error);
}

void DownloadStateGroupCommit::WriteRound(sqlite3* db, const std::string& file, std::unique_lock<std::mutex>& lock)
{
    std::vector<Change*> round;
    for (Change* change : m_waiting)
        if (change->file == file)
            round.push_back(change);
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [&](Change* change) { return change->file == file; }),
                    m_waiting.end());
    m_writing = true;
    lock.unlock();
    // A change that fails fails alone; a transaction that cannot begin or commit fails every change of it.
    std::exception_ptr error;
    try {
        const DownloadStateWriteTurn turn(db);
        SQLite::Transaction transaction(db, SQLite::Transaction::immediate);
        for (Change* change : round) {
            try {
                (*change->change)(db);
            } catch (...) {
                change->error = std::current_exception();
            }
        }
        transaction.Commit();
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    for (Change* change : round) {
        if (error)
            change->error = error;
        change->done = true;
    }
    m_writing = false;
    m_changed.notify_all();
}
