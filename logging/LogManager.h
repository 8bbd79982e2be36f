#pragma once

// The logging facility: start here.
//
//   logging/LogManager.h        the process-wide hub, IsLogging, the per-thread depth, the thread and link
//                               scopes (this header)
//   logging/LogStreamHandler.h  one log line being built; queued when it is destroyed
//   logging/LogWriter.h         the interfaces of a destination
//   logging/AuditFields.h       the enumerations of audit lines and their texts
//   logging/LogFileStatusUpdater.h, logging/LogFileStatusUpdaterLogWriter.h
//                               the rotating log file and the writer that feeds it
//   logging/ScopedTimer.h, logging/RequirementFailure.h, logging/MakeDiagnosticMessage.h,
//   logging/TaskFailureLog.h    timers, requirement failures, the text of a caught exception, and the
//                               task scheduler's failure line
//
// Lines go to a category ("critical", "debug", "performance", "timing", "audit", "audit-ssl"). Callers test
// IsLogging(category) before they build a line: it is false for every category while the logging thread is
// not running. Each accepting writer formats the line on the producing thread; the "Logging" thread hands
// the queued lines over once a second and re-asks every writer about every known category, so a changed
// filter takes effect within a second.
//
// Lock order: the manager's mutex before the settings store's lock (a writer's category test reads
// settings with the mutex held); the settings store never logs.

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "logging/LogWriter.h"
#include "platform/Callable.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"
#include "text/CopiedUString.h"
#include "text/time/TimeInterval.h"

class LogManager : public Callable {
public:
    // The process-wide instance, built on first use.
    static LogManager& The();

    LogManager();
    // Only destroys the fields: no flush; the thread must have been joined.
    ~LogManager() override;
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // Starts the logging thread (joining one started before).
    void CreateThread();
    // Stops the logging thread after its last flush and joins it.
    void JoinThread();

    // The caller keeps ownership and removes the writer before destroying it.
    void AddWriter(LogWriter* writer);
    void AddFolderWriter(FolderLogWriter* writer);
    // Null is ignored. Hands the writer the lines still queued for it (its Write failing is dropped).
    void RemoveWriter(LogWriter* writer);
    void RemoveFolderWriter(FolderLogWriter* writer);

    // Whether any writer took the category at the last rebuild; false while no logging thread runs. Each
    // thread keeps the answers it got for a few short names until the next rebuild or start or stop of the
    // logging thread, so that a category asked on every request costs no lock.
    bool HasWriter(const UStringRef<UTF8>& category);

    void QueueMessage(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message, bool flag);
    void QueueMessage(const UStringRef<UTF8>& category, AuditMessageVersion version, AuditMessagePriority priority,
                      const UStringRef<UTF8>& user, AuditEventSource source, AuditEventLabel label,
                      AuditEventType type, const NullOr<IPAddressUnified>& address, const UStringRef<UTF8>& message);
    void QueueFolderMessage(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message,
                            const UStringRef<UTF8>& folder);
    void QueueFolderMessage(const UStringRef<UTF8>& category, AuditMessageVersion version,
                            AuditMessagePriority priority, const UStringRef<UTF8>& user, AuditEventSource source,
                            AuditEventLabel label, AuditEventType type, const NullOr<IPAddressUnified>& address,
                            const UStringRef<UTF8>& message, const UStringRef<UTF8>& folder);

    // Hands every queued line to its writer; a writer that throws loses its batch, the others are served.
    void FlushMessages();
    // Asks every writer about every known category.
    void UpdateActiveWriters();

    // The logging thread's body.
    void operator()() override;

private:
    using Lines = std::vector<CopiedUString<UTF8>>;
    using FolderLines = std::vector<std::pair<FileName, CopiedUString<UTF8>>>;
    using Category = CopiedUString<UTF8>;

    bool IsRunning() const;
    bool HasWriterNow(const UStringRef<UTF8>& category);
    // Makes every thread's kept answers (of every manager) out of date.
    static void AnswersChanged();

    std::set<LogWriter*> m_writers;
    std::map<Category, std::vector<LogWriter*>, std::less<>> m_activeWriters;
    std::map<LogWriter*, Lines> m_queuedLines;
    std::set<FolderLogWriter*> m_folderWriters;
    std::map<Category, std::vector<FolderLogWriter*>, std::less<>> m_activeFolderWriters;
    std::map<FolderLogWriter*, FolderLines> m_queuedFolderLines;
    std::set<Category, std::less<>> m_knownCategories;
    TimeInterval m_flushPeriod;
    AutoThread m_thread;
    UnixPlatform::Mutex m_mutex;
    UnixPlatform::Event m_stop;  // set while no logging thread runs
    std::atomic<bool> m_running{false};  // the event's state, read without waiting on it
};

// HasWriter of LogManager::The().
bool IsLogging(const UStringRef<UTF8>& category);

// The calling thread's nesting level: its lines are indented by two blanks per level. The callers pair the
// two calls.
void IncreaseLoggingDepth();
void DecreaseLoggingDepth();
// The level, or null for a thread that never changed it.
const uint32_t* LoggingDepth();

// Starts the logging thread for a scope.
class LogWriterThread {
public:
    LogWriterThread() { LogManager::The().CreateThread(); }
    ~LogWriterThread() { LogManager::The().JoinThread(); }
    LogWriterThread(const LogWriterThread&) = delete;
    LogWriterThread& operator=(const LogWriterThread&) = delete;
};

// Owns one writer and keeps it subscribed while it lives; on destruction the writer receives the lines
// still queued for it and is then destroyed.
class LogWriterLink {
public:
    explicit LogWriterLink(std::unique_ptr<LogWriter> writer);
    ~LogWriterLink();
    LogWriterLink(const LogWriterLink&) = delete;
    LogWriterLink& operator=(const LogWriterLink&) = delete;

private:
    std::unique_ptr<LogWriter> m_writer;
};
