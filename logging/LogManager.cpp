/*
 * Collects log lines from many threads and delivers them to their writers in batches from one
 * background thread. HasWriter makes a category known and thereby gets it into the tables of
 * accepting writers; the queueing methods look only at those tables, so a line whose category was
 * never asked about is dropped. FlushMessages then empties the queues. One mutex guards writers,
 * tables and queues, and it must be recursive because methods holding it call UpdateActiveWriters,
 * which takes it again. A generation number lets threads reuse earlier answers without that mutex.
 */
#include "logging/LogManager.h"

#include <cstring>

#include "platform/ThreadLocal.h"
#include "platform/ThreadName.h"

namespace {

// Never destroyed (see platform/ThreadExit.h).
ThreadLocalPtr<uint32_t>& DepthValues()
{
    static auto* depths = new ThreadLocalPtr<uint32_t>;
    return *depths;
}

// Built during static initialisation, before any thread but the main one exists.
ThreadLocalPtr<uint32_t>& depthValues = DepthValues();

// Creates the calling thread's counter at zero on first use. LoggingDepth reads the pointer
// directly instead, so merely asking for the level creates nothing.
uint32_t& Depth()
{
    uint32_t* depth = depthValues.Get();
    if (!depth) {
        depth = new uint32_t(0);
        depthValues.Reset(depth);
    }
    return *depth;
}

// Raised whenever an answer of HasWriter may have changed, in any manager.
std::atomic<uint64_t> answersGeneration{1};

// One answer of HasWriter kept by a thread.
struct KeptAnswer {
    // Longer names are not kept; each question about them goes to HasWriterNow.
    static constexpr std::size_t cNameCapacity = 24;
    // Null marks an unused slot, which the search in HasWriter can never match.
    const LogManager* manager = nullptr;
    uint64_t generation = 0;
    // A fixed array, so keeping an answer allocates nothing; only the first length bytes count.
    unsigned char name[cNameCapacity];
    std::size_t length = 0;
    bool answer = false;
};

constexpr unsigned cKeptAnswers = 8;
thread_local KeptAnswer keptAnswers[cKeptAnswers];
thread_local unsigned nextKeptAnswer = 0;

}  // namespace

void LogManager::AnswersChanged()
{
    // Callers change the state first and raise the number afterwards. A thread that reads the new
    // number therefore cannot store an answer drawn from the old state under it.
    answersGeneration.fetch_add(1, std::memory_order_acq_rel);
}

LogManager& LogManager::The()
{
    static LogManager manager;
    return manager;
}

LogManager::LogManager() : m_flushPeriod(1000000)
{
    m_stop.SetEvent();
    // Answers kept for a manager that lived at the same address before are not this one's.
    AnswersChanged();
}

LogManager::~LogManager() = default;

void LogManager::CreateThread()
{
    // A thread started before is stopped first: with the stop event reset it would never end.
    if (!m_thread.Get().IsEmpty())
        JoinThread();
    // Reset before the thread exists, or its loop could end at the first wait. Lines queued before
    // the thread gets going wait for its first flush.
    m_stop.ResetEvent();
    m_running = true;
    AnswersChanged();
    m_thread = AutoThread::CreateThread(*this);
}

void LogManager::JoinThread()
{
    // The mutex is not taken in this method, because the thread being joined needs it for its last
    // flush. A line queued after that flush stays until a new thread runs or its writer is
    // removed.
    m_stop.SetEvent();
    m_running = false;
    AnswersChanged();
    AutoThread thread;
    // Leaves m_thread empty, so a later CreateThread finds nothing to join.
    thread.Swap(m_thread);
    // Joined as it goes out of scope, after the thread's last flush.
}

bool LogManager::IsRunning() const
{
    return m_running.load(std::memory_order_acquire);
}

void LogManager::AddWriter(LogWriter* writer)
{
    AutoMutexAquisition lock(m_mutex);
    m_writers.insert(writer);
    // Without this the writer would receive nothing until the next rebuild.
    UpdateActiveWriters();
}

void LogManager::AddFolderWriter(FolderLogWriter* writer)
{
    AutoMutexAquisition lock(m_mutex);
    m_folderWriters.insert(writer);
    UpdateActiveWriters();
}

void LogManager::RemoveWriter(LogWriter* writer)
{
    if (!writer)
        return;
    AutoMutexAquisition lock(m_mutex);
    m_writers.erase(writer);
    // Takes the writer out of the tables before its last lines are delivered. FlushMessages calls
    // writers under the same mutex, so it cannot be using this one meanwhile, and the caller may
    // destroy the writer after the return.
    UpdateActiveWriters();
    auto queued = m_queuedLines.find(writer);
    if (queued != m_queuedLines.end()) {
        try {
            writer->Write(queued->second);
        } catch (...) {
            // The writer is leaving; its last lines are lost.
        }
        m_queuedLines.erase(queued);
    }
}

void LogManager::RemoveFolderWriter(FolderLogWriter* writer)
{
    if (!writer)
        return;
    AutoMutexAquisition lock(m_mutex);
    m_folderWriters.erase(writer);
    // The same order as in RemoveWriter: out of the tables first, then the last delivery.
    UpdateActiveWriters();
    auto queued = m_queuedFolderLines.find(writer);
    if (queued != m_queuedFolderLines.end()) {
        try {
            writer->Write(queued->second);
        } catch (...) {
        }
        m_queuedFolderLines.erase(queued);
    }
}

bool LogManager::HasWriter(const UStringRef<UTF8>& category)
{
    // Read before the answer is found: a change after this makes the kept answer out of date.
    const uint64_t generation = answersGeneration.load(std::memory_order_acquire);
    const std::size_t n = category.SizeInUnits();
    KeptAnswer* slot = nullptr;
    if (n <= KeptAnswer::cNameCapacity) {
        for (KeptAnswer& kept : keptAnswers) {
            if (kept.manager == this && kept.length == n && std::memcmp(kept.name, category.begin(), n) == 0) {
                if (kept.generation == generation) return kept.answer;
                // An outdated answer gives its slot back to the same name, so a category does not
                // fill a second one.
                slot = &kept;
                break;
            }
        }
        // Slots are replaced in turn: the ninth name a thread asks about takes the place of the
        // first.
        if (!slot) slot = &keptAnswers[nextKeptAnswer++ % cKeptAnswers];
    }
    // A new category makes this call rebuild the tables and raise the number, so its answer is
    // stored already out of date. If generation 5 was read, the rebuild makes it 6; the second
    // question finds the answer again and keeps it under 6, and the third can use it.
    const bool answer = HasWriterNow(category);
    if (slot) {
        slot->manager = this;
        slot->generation = generation;
        if (n != 0) std::memcpy(slot->name, category.begin(), n);
        slot->length = n;
        slot->answer = answer;
    }
    return answer;
}

bool LogManager::HasWriterNow(const UStringRef<UTF8>& category)
{
    // Answered before the lock, and without making the category known.
    if (!IsRunning())
        return false;
    AutoMutexAquisition lock(m_mutex);
    // Known categories are never removed and each is put to every writer at every rebuild, so
    // names should come from a small fixed set.
    if (m_knownCategories.find(category) == m_knownCategories.end()) {
        m_knownCategories.insert(Category(category));
        UpdateActiveWriters();
    }
    auto active = m_activeWriters.find(category);
    if (active != m_activeWriters.end() && !active->second.empty())
        return true;
    auto folder = m_activeFolderWriters.find(category);
    return folder != m_activeFolderWriters.end() && !folder->second.empty();
}

void LogManager::UpdateActiveWriters()
{
    AutoMutexAquisition lock(m_mutex);
    std::map<Category, std::vector<LogWriter*>, std::less<>> active;
    std::map<Category, std::vector<FolderLogWriter*>, std::less<>> activeFolder;
    for (const Category& category : m_knownCategories) {
        for (LogWriter* writer : m_writers) {
            // Called with the mutex held: a writer that waits here for another thread that is
            // logging would block both.
            if (writer->IsWriting(category))
                active[category].push_back(writer);
        }
    }
    for (const Category& category : m_knownCategories) {
        for (FolderLogWriter* writer : m_folderWriters) {
            if (writer->IsWriting(category))
                activeFolder[category].push_back(writer);
        }
    }
    // The new tables are built aside and swapped in at the end, so if a writer throws while being
    // asked, the previous tables stay in force.
    m_activeWriters.swap(active);
    m_activeFolderWriters.swap(activeFolder);
    AnswersChanged();
}

void LogManager::QueueMessage(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message, bool flag)
{
    AutoMutexAquisition lock(m_mutex);
    auto active = m_activeWriters.find(category);
    // No entry means no taker, and the line is dropped before anything is formatted.
    if (active == m_activeWriters.end())
        return;
    // Formatting under the mutex keeps each writer's lines in the order of the calls, but a slow
    // Format holds up every other producer.
    for (LogWriter* writer : active->second)
        m_queuedLines[writer].emplace_back(writer->Format(category, message, flag));
}

void LogManager::QueueMessage(const UStringRef<UTF8>& category, AuditMessageVersion version,
                              AuditMessagePriority priority, const UStringRef<UTF8>& user, AuditEventSource source,
                              AuditEventLabel label, AuditEventType type, const NullOr<IPAddressUnified>& address,
                              const UStringRef<UTF8>& message)
{
    AutoMutexAquisition lock(m_mutex);
    auto active = m_activeWriters.find(category);
    if (active == m_activeWriters.end())
        return;
    for (LogWriter* writer : active->second)
        m_queuedLines[writer].emplace_back(
            writer->Format(category, version, priority, user, source, label, type, address, message));
}

void LogManager::QueueFolderMessage(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message,
                                    const UStringRef<UTF8>& folder)
{
    AutoMutexAquisition lock(m_mutex);
    auto active = m_activeFolderWriters.find(category);
    if (active == m_activeFolderWriters.end())
        return;
    // The folder is stored beside the text, since one writer's batch may hold lines for several
    // folders.
    for (FolderLogWriter* writer : active->second)
        m_queuedFolderLines[writer].emplace_back(FileName(folder), CopiedUString<UTF8>(writer->Format(category, message)));
}

void LogManager::QueueFolderMessage(const UStringRef<UTF8>& category, AuditMessageVersion version,
                                    AuditMessagePriority priority, const UStringRef<UTF8>& user,
                                    AuditEventSource source, AuditEventLabel label, AuditEventType type,
                                    const NullOr<IPAddressUnified>& address, const UStringRef<UTF8>& message,
                                    const UStringRef<UTF8>& folder)
{
    AutoMutexAquisition lock(m_mutex);
    auto active = m_activeFolderWriters.find(category);
    if (active == m_activeFolderWriters.end())
        return;
    for (FolderLogWriter* writer : active->second)
        m_queuedFolderLines[writer].emplace_back(
            FileName(folder),
            CopiedUString<UTF8>(writer->Format(category, version, priority, user, source, label, type, address, message)));
}

void LogManager::FlushMessages()
{
    // Held during the writes too, so a writer cannot be removed while it is in use; producers wait
    // for as long as the writes take.
    AutoMutexAquisition lock(m_mutex);
    std::map<LogWriter*, Lines> lines;
    // Empties the queue before a writer is called. A failed batch is thus not delivered again, and
    // a line queued from within Write lands in the new map instead of changing the one being
    // walked.
    lines.swap(m_queuedLines);
    for (auto& batch : lines) {
        try {
            batch.first->Write(batch.second);
        } catch (...) {
            // This writer loses the batch; the next one is served.
        }
    }
    std::map<FolderLogWriter*, FolderLines> folderLines;
    folderLines.swap(m_queuedFolderLines);
    for (auto& batch : folderLines) {
        try {
            batch.first->Write(batch.second);
        } catch (...) {
        }
    }
}

void LogManager::operator()()
{
    SetThreadName("Logging");
    // The wait succeeds once the stop event is set; each time-out makes one round of flush and
    // rebuild.
    while (!UnixPlatform::WaitForSingleEvent(m_stop, m_flushPeriod)) {
        // The two steps are guarded separately, so a failing flush does not skip the rebuild, and
        // neither failure ends the thread.
        try {
            FlushMessages();
        } catch (...) {
        }
        try {
            UpdateActiveWriters();
        } catch (...) {
        }
    }
    try {
        // Lines queued since the last round are still waiting when the stop event ends the loop.
        FlushMessages();
    } catch (...) {
    }
}

bool IsLogging(const UStringRef<UTF8>& category)
{
    return LogManager::The().HasWriter(category);
}

void IncreaseLoggingDepth()
{
    ++Depth();
}

void DecreaseLoggingDepth()
{
    // The level is unsigned: a decrease without its increase turns 0 into 4294967295.
    --Depth();
}

const uint32_t* LoggingDepth()
{
    return depthValues.Get();
}

LogWriterLink::LogWriterLink(std::unique_ptr<LogWriter> writer) : m_writer(std::move(writer))
{
    // A null writer gives a link that subscribes nothing, and the destructor makes the same test.
    if (m_writer)
        LogManager::The().AddWriter(m_writer.get());
}

LogWriterLink::~LogWriterLink()
{
    // The destructor's body runs before m_writer is destroyed, so the manager has let go of the
    // writer by the time it is deleted.
    if (m_writer)
        LogManager::The().RemoveWriter(m_writer.get());
}
