/*
 * Answers download requests from the local cache and download state, and queues what is not there.
 * The constructor gives the manager its active-download limit and, if there is one, the size the
 * progress folder already has. ProcessRequest then sorts each URL to a handler, which either
 * answers with content or ends in QueueAndAnswerMissing. Handlers open their own DownloadState
 * with a short busy wait, and a state that stays locked surfaces as an SQLite error that
 * ProcessRequest turns into a 503.
 */
#include "downloadplugins/DownloadMirrorPlugIn.h"

#include "core/AsciiNumerals.h"
#include "download/DownloadRequestFile.h"
#include "download/DownloadState.h"
#include "downloadplugins/DownloadVerification.h"
#include "formats/URLInfo.h"
#include "http/server/HTTPResponse.h"
#include "http/server/plugin/PlugInAnswers.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/RequirementFailure.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "platform/SQLite.h"
#include "settings/SettingValueFunctions.h"

namespace {

// The plug-in answers on the server loop: a lock on the download state held elsewhere (a work pass committing) is
// waited for this long at most, then answered 503.
const TimeInterval cLoopBusyTimeout(200LL * 1000);

const char* const cLimitSetting = "_KIVRelay_Download_ActiveDownloadsMaxSizeMB";
const char* const cLowerAllowedSetting = "_KIVRelay_Download_ActiveDownloadsLowerValueAllowed";

UStringRef<UTF8> View(const char* text)
{
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    return UStringRef<UTF8>(b, b + std::char_traits<char>::length(text));
}

// Adds up the st_size of the regular files found. Directories, other special entries and entries
// whose info state is not 0 add nothing, so one such entry does not stop the count.
uint64_t FolderSize(const FileLocation& folder)
{
    const FileItem own(folder);  // an unreadable folder fails the start-up with its file error
    (void)own;
    uint64_t sum = 0;
    for (FileLoop loop(folder, U8(""), true); loop.Unfinished(); ++loop) {
        const UnixPlatform::FileItem& entry = *loop;
        if (entry.info.state != 0 || !S_ISREG(entry.info.own.st_mode)) continue;
        sum += static_cast<uint64_t>(entry.info.own.st_size);
    }
    return sum;
}

}  // namespace

DownloadMirrorPlugIn::DownloadMirrorPlugIn(const DownloadSettingsProvider& settings, DownloadCache& cache,
                                           ServiceDownloadManager& manager)
    : HTTPPlugIn(U8("qvmirror/downloads"), ServerThread), m_settings(settings), m_cache(cache), m_manager(manager)
{
    uint32_t limitMB = 0;
    bool lowerAllowed = false;
    GetSettingValueNumeric(View(cLimitSetting), limitMB, 0, UINT32_MAX, 0);
    GetSettingValueBoolean(View(cLowerAllowedSetting), lowerAllowed, false);
    // A limit of 100 becomes 256 here unless lower values are allowed. 0 is left alone, because it
    // is not a small limit but the value that skips the folder measurement below.
    if (!lowerAllowed && limitMB >= 1 && limitMB < cMinimumLimitMB) {
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8(""))
                << cLimitSetting << " is currently set to " << limitMB
                << " that is lower than the minimum value allowed (256). The value will be automatically set to 256.";
        limitMB = cMinimumLimitMB;
    }
    // Widened before the multiplication, since 4096 MB is already 4294967296 bytes and would not
    // fit 32 bits.
    const uint64_t limit = uint64_t(limitMB) * 1048576u;
    m_manager.SetActiveDownloadsMaximum(limit);
    if (limit == 0) return;
    const uint64_t size = FolderSize(m_settings.DownloadProgressLocation());
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << cLimitSetting << " = " << limit
                                              << " bytes, current ActiveDownloads size "
                                              << size;
    // The manager starts from what is on disk, so partial downloads left from an earlier run count
    // against the limit.
    m_manager.SetActiveDownloadsSize(size);
}

// The plug-in is registered as ServerThread and answers through ProcessRequest, so a call to Run
// is a requirement failure.
void DownloadMirrorPlugIn::Run(std::unique_ptr<HTTPPlugInInterface>)
{
    ShowRequirementFailure(__FILE__, 184, "false");
}

void DownloadMirrorPlugIn::ProcessRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                                          const std::atomic<bool>&, const HTTPServerConfiguration&, ThreadGroup&)
{
    const URLInfo url(request->url);
    const CopiedURLPath base = m_settings.BaseDownloadURLPath();
    const DownloadURLInfo info(url.Path(), base);
    try {
        switch (info.GetKind()) {
        case DownloadURLInfo::URLRequest:
            ProcessURLRequest(request, answers, info.Action());
            return;
        case DownloadURLInfo::Indexed:
            ProcessIndexedRequest(request, answers, info.Action(), info.Index());
            return;
        case DownloadURLInfo::Dynamic:
            ProcessDynamicRequest(request, answers, info.Hash());
            return;
        case DownloadURLInfo::Invalid:
            break;
        }
    } catch (const SQLite::Error& error) {
        // Every answer is sent after the state's last read, so nothing went out yet: the child asks again.
        if ((error.Code() & 0xFF) != SQLITE_BUSY && (error.Code() & 0xFF) != SQLITE_LOCKED) throw;
        // Only busy and locked errors get this far; others were rethrown. The mask keeps the
        // primary code in the low byte, so extended codes count too: SQLITE_BUSY_SNAPSHOT is 517,
        // and 517 & 0xFF is 5, SQLITE_BUSY.
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << "qvmirror/downloads: the download state is locked elsewhere; "
                                                     "answered 503";
        answers.Answer(request, ErrorHTTPResponse(503));
        return;
    }
    // Reached only for an Invalid kind, that is, a path that is not a download URL; the other
    // kinds return inside the switch.
    answers.SendFile(request, url.Path(), IANANamedTextEncoding(ConstData("utf-8")));
}

void DownloadMirrorPlugIn::ProcessURLRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                                             ActionID action)
{
    DownloadState state(m_settings, cLoopBusyTimeout);
    if (IsDownloadAvailable(DownloadRequestTarget::URLRequest(action), state, m_cache, NullOrRef<bool>())) {
        const AutoUString<UTF8> file =
            WriteDownloadRequestFile(action, state.GetIndexedDownloads(action, NullOrRef<bool>()));
        answers.Answer(request, PlainTextHTTPResponse(file.Ref()));
        return;
    }
    // Set by the call below when there is no room for a download; it later turns the 404 into a
    // 507.
    bool noSpace = false;
    const std::vector<DownloadRequestTarget> targets =
        IndexedDownloadsToQueue(action, state, m_settings.DownloadFromInternet(), m_manager, noSpace);
    QueueAndAnswerMissing(request, answers, targets, noSpace);
}

void DownloadMirrorPlugIn::ProcessIndexedRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                                                 ActionID action, unsigned long index)
{
    DownloadState state(m_settings, cLoopBusyTimeout);
    // Index 0 asks about the action as a whole and gets the "A"; any other index asks for one
    // file. A missing hash and a hash without a cached file both fall through to the queueing
    // below.
    if (index != 0) {
        const NullOr<OpenSSLHashValue> hash = state.GetHash(action, static_cast<uint32_t>(index), NullOrRef<bool>());
        if (!hash.IsNull()) {
            const NullOr<FileLocation> file = m_cache.GetFile(hash.Value());
            if (!file.IsNull()) {
                answers.SendFile(request, file.Value());
                return;
            }
        }
    } else if (AllIndexedDownloadsAvailable(action, state, m_cache)) {
        answers.Answer(request, PlainTextHTTPResponse(U8("A")));
        return;
    }
    bool noSpace = false;
    // The list is made for the whole action, not just the requested index, so one missing file
    // gets the action's other missing downloads queued as well.
    const std::vector<DownloadRequestTarget> targets =
        IndexedDownloadsToQueue(action, state, m_settings.DownloadFromInternet(), m_manager, noSpace);
    QueueAndAnswerMissing(request, answers, targets, noSpace);
}

void DownloadMirrorPlugIn::ProcessDynamicRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                                                 const OpenSSLHashValue& hash)
{
    // The cache is asked before the state is opened, so a cached file is still sent while the
    // state is locked elsewhere.
    const NullOr<FileLocation> file = m_cache.GetFile(hash);
    if (!file.IsNull()) {
        answers.SendFile(request, file.Value());
        return;
    }
    DownloadState state(m_settings, cLoopBusyTimeout);
    bool noSpace = false;
    // A hash alone does not say where to download from, so the targets come from the dynamic
    // downloads the state has on record for it.
    const std::vector<DownloadRequestTarget> targets = state.GetRecentDynamicDownloads(hash, noSpace);
    QueueAndAnswerMissing(request, answers, targets, noSpace);
}

void DownloadMirrorPlugIn::QueueAndAnswerMissing(const HTTPRequestPtr& request, PlugInAnswers& answers,
                                                 const std::vector<DownloadRequestTarget>& targets, bool noSpace)
{
    // Queued before the answer goes out, so the work is already with the manager when the child
    // asks again. With noSpace set, whatever targets were found are still queued, and only the
    // status code differs.
    m_manager.QueueDownloads(targets, DownloadWhen::Normal);
    answers.Answer(request, ErrorHTTPResponse(noSpace ? 507 : 404));
}
