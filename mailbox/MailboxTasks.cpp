// The mailbox state's background work: the gather task, its schedule, and the recovery from damaged files.

#include <set>
#include <string>

#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxLog.h"
#include "mailbox/MailboxState.h"
#include "mailbox/MailboxText.h"
#include "platform/FileOperations.h"
#include "platform/TaskScheduler.h"
#include "text/ExceptionPL.h"

namespace {

// Copies the path's units by pointer and count, so the log text needs no terminating zero in the
// path.
std::string PathText(const FileLocation& location)
{
    return std::string(reinterpret_cast<const char*>(location.PathRef().begin()), location.PathRef().SizeInUnits());
}

}  // namespace

// The callbacks capture this, and the first one watches m_queueEvent, so the state has to outlive
// whatever the scheduler still runs. Both periods are counted in minutes: a CleanupIntervalMinutes
// of 5 means 5 times 60 seconds. Without settings the poll comes every 30 minutes and the cleanup
// every 60.
void MailboxState::ScheduleTasks(TaskScheduler& scheduler)
{
    const TimeInterval minute = 60 * TimeInterval::Second();
    scheduler.Whenever(m_queueEvent).Name("ProcessMailboxQueue").Run([this](const UnixPlatform::Event& stop) {
        ProcessQueue(stop);
    });
    scheduler.Every("KIVGather", "Mirror", "SiteVersionPollingPeriod")
        .Units(minute)
        .Default(30 * minute)
        .Name("PollAllMailboxes")
        .Run([this](const UnixPlatform::Event&) { PollMailboxes(); });
    scheduler.Every("KIVRelay", "Mailbox", "CleanupIntervalMinutes")
        .Units(minute)
        .Default(60 * minute)
        .Name("GarbageCollectMailboxes")
        .Run([this](const UnixPlatform::Event& stop) { GarbageCollect(stop); });
}

// Each pass waits for queued work and hands it to GatherQueued. An exception leaves the method,
// but m_lastRunFailed is a member and survives it, so the delay is served by the next call.
void MailboxState::ProcessQueue(const UnixPlatform::Event& stop)
{
    if (m_requester == nullptr || m_announcer == nullptr)
        throw ExceptionPL("mailbox gathering is not set up");
    for (;;) {
        if (UnixPlatform::WaitForTwoEvents(stop, m_queueEvent, TimeInterval(INT64_MAX)) == &stop)
            return;
        // The failed run put its work back, which set the queue event again: wait before asking the parent.
        if (m_lastRunFailed) {
            // Cleared before the wait, so one failure costs one delay (60 seconds by default) and
            // a stop during the wait does not make the next call wait again.
            m_lastRunFailed = false;
            if (UnixPlatform::WaitForSingleEvent(stop, m_retryDelay))
                return;
        }
        try {
            // ParentURL is not evaluated here but when the run calls it, inside this try, so an
            // unset parent counts as a failed run like any other error.
            if (!GatherQueued(stop, *m_requester, [this] { return ParentURL(); }, *m_announcer))
                return;
        } catch (...) {
            m_lastRunFailed = true;
            throw;
        }
    }
}

void MailboxState::PollCorruptedMailboxes(const std::vector<OpenSSLHashValue>& files,
                                          const std::vector<uint32_t>& certificates)
{
    // A set, because several damaged files and certificates may lead to the same computer, which
    // is then deleted and queued once.
    std::set<uint64_t> referencing;
    for (const OpenSSLHashValue& sha1 : files) {
        const NullOr<uint64_t> id = m_database.GetComputerIDByFileReferenced(sha1);
        if (!id.IsNull()) {
            referencing.insert(id.Value());
            continue;
        }
        const FileLocation location = MailboxFileLocation(m_baseDirectory, sha1);
        MailboxDebug("File not referenced: " + PathText(location) + ", removing it");
        // A file that cannot be deleted is logged and passed over, so the remaining files and
        // certificates are still handled.
        try {
            DeleteFileWithRetry(location, FileRetryLog::Default());
        } catch (...) {
            MailboxDebug("Unable to delete file " + MailboxDiagnostic());
        }
    }
    for (uint32_t certificate : certificates) {
        const NullOr<uint64_t> id = m_database.GetComputerIDByCertificate(certificate);
        if (!id.IsNull()) {
            referencing.insert(id.Value());
            continue;
        }
        const FileLocation location = MailboxCertificateLocation(m_baseDirectory, certificate);
        MailboxDebug("Certificate not referenced: " + PathText(location) + ", removing it");
        try {
            DeleteFileWithRetry(location, FileRetryLog::Default());
        } catch (...) {
            MailboxDebug("Unable to delete certificate " + MailboxDiagnostic());
        }
    }
    if (referencing.empty())
        return;
    try {
        const std::vector<uint64_t> ids(referencing.begin(), referencing.end());
        // Deleted, the mailboxes are asked for whole (zero version); verifying replaces what is damaged on disk.
        m_database.Delete(ids);
        // Locked after the delete, so the mutex is not held during store work and a failed delete
        // queues nothing. The IDs and the verify flag change under one lock, so no other holder of
        // the mutex finds the one without the other.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_gatherQueue.insert(ids.begin(), ids.end());
        m_verifyExisting = true;
        m_queueEvent.SetEvent();
    } catch (...) {
        MailboxDebug("Mailbox recover from corruption: recover error: " + MailboxDiagnostic());
    }
}
