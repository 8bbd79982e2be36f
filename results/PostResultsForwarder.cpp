/*
 * Moves reports towards the parent relay in two stages: single reports are packed into compressed
 * archives in the forwarding directory, and those archives are then packed into one document,
 * encrypted when there is a recipient, and posted. ArchiveDirectory serves both stages and leaves
 * the packed files in m_batch, which the caller deletes or keeps. Failures travel as exceptions up
 * to Attempt, which chooses the back-off; m_batchPosted and m_cacheExpired tell it whether the
 * batch may be dropped instead. The thread function repeats attempts until the stop event.
 */
#include "results/PostResultsForwarder.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

#include "formats/URL.h"
#include "http/client/CurlWrappers.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "platform/FileWriting.h"
#include "platform/TemporaryFiles.h"
#include "results/EncryptedFileWriter.h"
#include "results/FileItemSize.h"
#include "results/PostResultsConfiguration.h"
#include "results/PostResultsTemporaryFiles.h"
#include "results/ResultArchiveWriter.h"
#include "results/UncompressedFileWriter.h"
#include "site/CompressedFileWriter.h"
#include "text/ExceptionPL.h"

namespace {

void LogCritical(const std::string& text)
{
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << text.c_str();
}

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string Diagnostic()
{
    return Text(MakeDiagnosticMessage().Ref());
}

// The debug copies of all forwarders share one counter, 1 to 10 and round again.
unsigned NextDebugCounter()
{
    static std::mutex lock;
    static unsigned counter = 0;
    std::lock_guard<std::mutex> hold(lock);
    counter = counter % 10 + 1;
    return counter;
}

TimeInterval Smaller(TimeInterval a, TimeInterval b) { return a.Microseconds() < b.Microseconds() ? a : b; }
TimeInterval Larger(TimeInterval a, TimeInterval b) { return a.Microseconds() < b.Microseconds() ? b : a; }

constexpr int64_t oneHourMicroseconds = 3600000000LL;

}  // namespace

// Works out the time limits once, from the settings at this moment. With an interval of 3 s and a
// time-out of 600 s the first delay is 6 s, the cache expiry 3600 s, and the timer's second
// argument the larger of 3600 s and 30 s. Members are initialised in declaration order, so both
// periods have to be declared before the retry timer that reads them.
PostResultsForwarder::PostResultsForwarder(PostResultsFileLocations& locations,
                                           const PostResultsForwardingSettings& settings,
                                           const UnixPlatform::Event& stop, MutexGuarded<bool>& failed,
                                           const HTTPRequester& requester, Clock clock)
    : m_settings(settings),
      m_requester(requester),
      m_locations(locations),
      m_stop(stop),
      m_interruptor(stop),
      m_failed(failed),
      m_firstFailureDelay(Smaller(2 * settings.ForwardingInterval(), 300 * TimeInterval::Second())),
      m_cacheExpiryPeriod(Smaller(6 * settings.ForwardingTimeout(), TimeInterval::Day())),
      m_retryTimer(m_firstFailureDelay, Larger(m_cacheExpiryPeriod, 5 * m_firstFailureDelay),
                   settings.ForwardingInterval(), clock(), clock(), clock),
      m_last500(clock()),
      m_clock(clock)
{
}

void PostResultsForwarder::operator()()
{
    // Packing and posting is background work: the request threads, whose clients wait for their answers, come
    // first when they want the cores. The compressor's workers, started from this thread, take the same
    // place; with cores to spare the forwarder runs at full speed.
    setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), forwarderNiceness);
    while (!UnixPlatform::WaitForSingleEvent(m_stop, TimeInterval(0))) {
        if (!Attempt()) return;
        const TimeInterval wait = m_retryTimer.NextTry() - m_clock();
        // The wait for the stop event doubles as the sleep between attempts, so a stop ends it
        // early. A next try already past gives a negative wait, which is raised to zero.
        if (UnixPlatform::WaitForSingleEvent(m_stop, Larger(wait, TimeInterval(0)))) return;
    }
}

bool PostResultsForwarder::Attempt()
{
    // Nothing but a stop request ends the thread: a failure in the handling itself is logged and backed off
    // like any other, so reports never stop going up while the relay runs.
    try {
        const Instant now = m_clock();
        // Decided once per attempt, before anything is sent, so the debug copy and the dropping of
        // the cache judge by the same age of the last success.
        m_cacheExpired = (now - m_retryTimer.LastSuccess()).Microseconds() > m_cacheExpiryPeriod.Microseconds();
        try {
            ForwardOneBatch();
            // Reached as well when there was nothing to forward, so an idle pass also counts as a
            // success and renews the cache period.
            m_retryTimer.MarkSuccess(m_clock());
            m_road.Succeeded();
            SetFailed(false);
            m_500Count = 0;
        } catch (const StopRequest&) {
            return false;
        } catch (const UnexpectedHTTPResponse& error) {
            HandleHTTPError(error, MakeDiagnosticMessage().Ref());
        } catch (const curl::Error& error) {
            // Transport errors only back off. They do not go through MaybeDeleteCache, so the
            // batch stays on disk however long the parent is unreachable.
            LogParentFailure("curl" + std::to_string(error.Code()),
                             "PostResultsForwarder ( CURL Error " + std::to_string(error.Code()) + " ): " + Diagnostic());
            m_retryTimer.MarkFailure(now);
            SetFailed(true);
        } catch (...) {
            LogCritical("PostResultsForwarder: " + Diagnostic());
            MaybeDeleteCache();
        }
    } catch (const StopRequest&) {
        return false;
    } catch (...) {
        try {
            LogCritical("PostResultsForwarder: " + Diagnostic());
            m_retryTimer.MarkFailure(m_clock());
            SetFailed(true);
        } catch (...) {
        }
    }
    m_retryTimer.BumpNextTryToFuture(m_clock());
    return true;
}

void PostResultsForwarder::ForwardOneBatch()
{
    ArchiveSingleResults();
    ForwardArchivedResults();
}

void PostResultsForwarder::ArchiveSingleResults()
{
    const FileLocation temporaryDirectory = m_locations.TemporaryDirectory();
    ForceDirectoryExistence(temporaryDirectory, DirectoryCreatingInfo{postResultsDirectoryMode});
    ForceDirectoryExistence(m_locations.ForwardingDirectory(), DirectoryCreatingInfo{postResultsDirectoryMode});
    for (;;) {
        bool usedUp = false;
        TemporaryFile archiveFile(temporaryDirectory);
        CompressedFileWriter compressed;
        ResultArchiveWriter archive;
        // Marks these files as not yet sent, so a failure while packing cannot lead
        // MaybeDeleteCache to delete reports.
        m_batchPosted = false;
        archive(compressed(archiveFile.Path(), 0));
        ArchiveDirectory(m_locations.NormalCollectionDirectory(), archive, &usedUp);
        if (m_batch.empty()) return;
        // Committed before its reports are deleted: an interruption between the two repeats reports, never
        // loses them.
        archiveFile.CommitMovingTo(m_locations.NextForwardingDirectoryFile());
        // Small reports stay as spares for the next reports to write over, sparing each an inode allocation.
        for (const FileLocation& file : m_batch) SpareReportFiles::Keep(file, temporaryDirectory);
        m_batch.clear();
        if (usedUp) return;
    }
}

void PostResultsForwarder::ForwardArchivedResults()
{
    TemporaryFile document(m_locations.TemporaryDirectory());
    const AutoX509 recipient = m_settings.EncryptionRecipient();
    FileDataSink sink;
    EncryptedFileWriter encrypted;
    UncompressedFileWriter plain;
    DataReceiver& wrapper = recipient ? encrypted(sink(document.Path(), 0), recipient.Get(), m_settings.EncryptionCipher())
                                      : plain(document.Path(), 0);
    ResultArchiveWriter archive;
    m_batchPosted = false;
    ArchiveDirectory(m_locations.ForwardingDirectory(), archive(wrapper), nullptr);
    if (m_batch.empty()) return;
    document.Path().Close();
    m_batchPosted = true;
    // If this throws, the deletion below is skipped and the archives stay for the next attempt. A
    // normal return means the parent answered, and the archives are deleted whether it accepted
    // the document or not.
    const bool accepted = PostFile(document);
    for (const FileLocation& file : m_batch) {
        try {
            DeleteFile(file);
        } catch (...) {
            // Gone already; the rest of the batch still goes.
        }
    }
    m_batch.clear();
    // Thrown after the batch is gone, so a rejected document is not sent again; the exception only
    // takes Attempt into its failure handling.
    if (!accepted) throw NonDumpableExceptionPL(U8("Forwarded results document rejected by parent."));
}

std::vector<FileLocation>& PostResultsForwarder::ArchiveDirectory(const FileLocation& directory,
                                                                   ResultArchiveReceiver& archive, bool* usedUp)
{
    archive.Start();
    m_batch.clear();
    const uint64_t limit = m_settings.ForwardingSizeLimit();
    uint64_t total = 0;
    // Declared outside the guarded steps so that the handler can ask it which file was current. An
    // empty location, should the scan fail before reaching a file, is ignored by QuarantineFile.
    FileLoop loop;
    // A file that cannot be examined or archived is kept for a look in the debug directory, out of the way of
    // the next attempt; its failure abandons this batch.
    const auto guarded = [&](const auto& step) {
        try {
            step();
        } catch (...) {
            QuarantineFile(loop.Item().Location());
            throw;
        }
    };
    guarded([&] { loop.Start(directory, U8(""), false); });
    for (; loop.Unfinished(); guarded([&] { ++loop; })) {
        // Kept outside guarded: a stop request thrown here must not send the current file to the
        // debug directory.
        m_interruptor.ThrowOnStopRequest();
        // Tested before a file is added, so the last one may overshoot. With a limit of 1048576
        // and files of 400000, the totals run 400000, 800000, 1200000 and the fourth file waits. A
        // limit of 0 takes no file.
        if (total >= limit) break;
        guarded([&] {
            const FileItem& item = *loop;
            if (!item.IsFile()) return;
            const uint64_t size = FileItemSize(item);
            ArchiveResultFile(archive, item.Location());
            // Listed only after it was archived, because callers delete whatever is in the batch.
            m_batch.push_back(item.Location());
            total += size;
        });
    }
    // When the last file itself reaches the limit, the loop finishes before the limit is tested
    // again, so the directory still counts as used up. The flag is never set to false here; the
    // caller has to initialise it.
    if (usedUp != nullptr && loop.Finished()) *usedUp = true;
    archive.ReceiveEnd();
    return m_batch;
}

void PostResultsForwarder::QuarantineFile(const FileLocation& file)
{
    if (file.IsEmpty()) return;
    try {
        const FileLocation debug = m_locations.DebugDirectory();
        ForceDirectoryExistence(debug, DirectoryCreatingInfo{postResultsDirectoryMode});
        const std::string name = "bad-" + Text(file.Name().NameURef());
        ForceMoveFile(file, debug.Child(Ref(name)));
    } catch (...) {
        // A file that cannot be moved is deleted, or it could fail the next attempts at the same
        // place. Errors here are swallowed so that the caller rethrows the original one.
        try {
            DeleteFile(file);
        } catch (...) {
        }
    }
}

bool PostResultsForwarder::PostFile(const FileLocation& document)
{
    const URL url(m_settings.ForwardingURL().Ref());
    try {
        // No content type of its own: the parent must not take the document for fast-query results.
        const HTTPResponse answer = m_requester.Post(url, document, HTTPHeaders(), HTTPRequestOptions());
        // Only the header value 1 counts as accepted; a missing header gives an empty value and so
        // a rejection.
        return answer.headers.ValueOrEmpty(U8("x-tavrix-itclient-status")) == U8("1");
    } catch (const UnexpectedHTTPResponse&) {
        // Copies are kept only once the cache period has passed, so short outages leave none. The
        // call must stay inside the handler, because it inspects the exception in flight.
        if (m_cacheExpired) CacheFailedPostForDebug(document);
        throw;
    } catch (const curl::Error&) {
        if (m_cacheExpired) CacheFailedPostForDebug(document);
        throw;
    }
}

void PostResultsForwarder::LogParentFailure(const std::string& key, const std::string& text)
{
    const std::string url = Text(m_settings.ForwardingURL().Ref());
    const std::string setting = "_KIVRelay_PostResults_ParentRelayURL";
    const std::string parent =
        url.empty() ? " (" + setting + " is empty: reports stay buffered until it names the parent's "
                          "/cgi-bin/qvtrennavar/PostResults.exe)"
                    : " (parent from " + setting + ": " + url + ")";
    m_road.Failed(key + " " + url, text + parent, m_clock());
}

void PostResultsForwarder::HandleHTTPError(const UnexpectedHTTPResponse& error, const UStringRef<UTF8>& diagnostic)
{
    const HTTP::StatusCode status = error.StatusCode();
    if (status == 503)
        LogParentFailure("http503", "PostResultsForwarder ( HTTP Error 503 ): Parent relay is busy, backing off.");
    else if (status == 500)
        LogParentFailure("http500", "PostResultsForwarder ( HTTP Error 500 ): Server internal error.");
    else
        LogParentFailure("http" + std::to_string(status),
                         "PostResultsForwarder ( HTTP Error " + std::to_string(status) + " ): " + Text(diagnostic));
    const Instant now = m_clock();
    if (status == 500) {
        // The gap is measured from the previous 500, not from the first of the series.
        if ((now - m_last500).Microseconds() > oneHourMicroseconds) m_500Count = 0;
        if (m_500Count < 10) ++m_500Count;
        m_last500 = now;
        // The first four errors of a series may drop an expired batch; otherwise MaybeDeleteCache
        // backs off for them. From the fifth on the batch is kept and only the back-off remains.
        if (m_500Count < 5) {
            MaybeDeleteCache();
            return;
        }
    }
    m_retryTimer.MarkFailure(now);
    SetFailed(true);
}

void PostResultsForwarder::MaybeDeleteCache()
{
    // Only a batch that went into a post is dropped; reports still being archived are never lost this way.
    if (m_cacheExpired && m_batchPosted) {
        LogCritical("PostResultsForwarder: Deleting cache...");
        for (const FileLocation& file : m_batch) {
            try {
                if (file.IsFile()) DeleteFile(file);
            } catch (...) {
            }
        }
        m_batch.clear();
        return;
    }
    m_retryTimer.MarkFailure(m_clock());
    SetFailed(true);
}

void PostResultsForwarder::CacheFailedPostForDebug(const FileLocation& document)
{
    std::string name;
    try {
        // Rethrows the exception being handled to learn its type; outside a handler this would end
        // the process.
        throw;
    } catch (const UnexpectedHTTPResponse& error) {
        name = "http" + std::to_string(error.StatusCode());
    } catch (const curl::Error& error) {
        name = "curl" + std::to_string(error.Code());
    } catch (...) {
        return;
    }
    const unsigned counter = NextDebugCounter();
    // Counter 7 gives http503-07 and counter 10 gives curl28-10, so names keep two digits and are
    // reused once the counter comes round.
    name += (counter < 10 ? "-0" : "-") + std::to_string(counter);
    try {
        const FileLocation debug = m_locations.DebugDirectory();
        ForceDirectoryExistence(debug, DirectoryCreatingInfo{postResultsDirectoryMode});
        ForceCopyFile(document, debug.Child(Ref(name)));
    } catch (...) {
        LogCritical("Failed to copy file to debug directory (" + name + "): " + Diagnostic());
    }
}
