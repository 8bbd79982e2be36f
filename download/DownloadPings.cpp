#include "download/DownloadPings.h"

#include <atomic>
#include <stdexcept>

#include "download/DownloadRequestText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"

namespace {

std::atomic<IndexedDownloadsToQueueFunction> g_indexedDownloadsToQueue{nullptr};

bool Debugging() { return IsLogging(U8("debug")); }

}  // namespace

void SetIndexedDownloadsToQueueHook(IndexedDownloadsToQueueFunction function) { g_indexedDownloadsToQueue = function; }

void ProcessDynamicDownloadPing(uint32_t crc, const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                ServiceDownloadManager& manager, const DownloadClock& clock)
{
    if (Debugging()) LogStreamHandler(U8("debug"), U8("")) << "Dynamic download ping: CRC = " << crc;
    const DownloadState state(settings, clock);
    const std::vector<DownloadRequestTarget> recent = state.GetRecentDynamicDownloads(crc);
    if (recent.empty()) {
        if (Debugging())
            LogStreamHandler(U8("debug"), U8("")) << "Received dynamic download notification for unknown CRC: " << crc;
        return;
    }
    std::vector<DownloadRequestTarget> queue;
    for (const DownloadRequestTarget& target : recent) {
        if (Debugging())
            LogStreamHandler(U8("debug"), U8("")) << "Dynamic download ping: {" << DownloadRequestTargetToText(target)
                                                  << "}";
        if (manager.Availability().IsDownloadAvailable(target, state, cache, NullOrRef<bool>()))
            continue;
        const NullOr<DownloadStatus> status = state.GetStatus(target);
        if (!status.IsNull() && (status.Value().state == DownloadStatus::REQUEST_SUBMITTED ||
                                 status.Value().state == DownloadStatus::FAILED))
            queue.push_back(target);
    }
    manager.QueueDownloads(queue, DownloadWhen::Now);
}

void ProcessIndexedDownloadPing(ActionID action, const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                ServiceDownloadManager& manager, const DownloadClock& clock)
{
    if (Debugging()) LogStreamHandler(U8("debug"), U8("")) << "Download ping: Action " << action;
    DownloadState state(settings, clock);
    const DownloadRequestTarget request = DownloadRequestTarget::URLRequest(action);
    const NullOr<DownloadStatus> status = state.GetStatus(request);
    if (status.IsNull())
        return;  // never asked for
    if (status.Value().state == DownloadStatus::COMPLETED &&
        manager.Availability().AllIndexedDownloadsAvailable(action, state, cache))
        return;
    const IndexedDownloadsToQueueFunction toQueue = g_indexedDownloadsToQueue;
    if (toQueue == nullptr) throw std::logic_error("IndexedDownloadsToQueue hook not installed");
    manager.QueueDownloads(toQueue(action, state, settings.DownloadFromInternet(), manager, NullOrRef<bool>()),
                           DownloadWhen::Now);
}
