#pragma once

// Changes made by many download threads at once, each through its own connection, committed together: every
// download writes its source's length once, and one durable commit each, one after another, was what thousands
// of small downloads waited for. A thread hands its change in and waits; the first to find no commit under way
// writes every change handed in by then, in one transaction on its own connection, and commits; the others
// return once the commit that holds their change is done (or throw its error). Changes of another file than
// the writer's own wait for a writer of their file.

#include <sqlite3.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class DownloadStateGroupCommit {
public:
    static DownloadStateGroupCommit& The();

    // Runs change on some connection of the same file inside one transaction with others, and returns once
    // that transaction is committed.
    void Run(sqlite3* db, const std::function<void(sqlite3*)>& change);

private:
    struct Change {
        std::string file;
        const std::function<void(sqlite3*)>* change = nullptr;
        bool done = false;
        std::exception_ptr error;
    };
    void WriteRound(sqlite3* db, const std::string& file, std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Change*> m_waiting;
    bool m_writing = false;
};
