#pragma once

// The download pings a parent sends when downloads became available above the relay: one names an action,
// the other a dynamic download by the CRC-32 of its digest. What the relay still waits for, or failed to get,
// is handed to the download manager to start at once, even within its retry interval; what the cache holds
// is left alone. Each call opens its own download-state connection; database and cache failures pass to the
// caller, and nothing is queued by a ping whose processing failed.

#include <cstdint>
#include <vector>

#include "core/NullOr.h"
#include "download/DownloadCache.h"
#include "download/DownloadClock.h"
#include "download/DownloadRequestTarget.h"
#include "download/DownloadSettingsProvider.h"
#include "download/DownloadState.h"
#include "download/ServiceDownloadManager.h"

// What is still to be fetched for an action (its URL request, or its indexed downloads), as the download
// plug-ins layer decides it; installed by the relay body at start-up.
using IndexedDownloadsToQueueFunction = std::vector<DownloadRequestTarget> (*)(ActionID action, DownloadState& state,
                                                                               bool downloadFromInternet,
                                                                               const ServiceDownloadManager& manager,
                                                                               NullOrRef<bool> noSpace);
void SetIndexedDownloadsToQueueHook(IndexedDownloadsToQueueFunction function);

void ProcessDynamicDownloadPing(uint32_t crc, const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                ServiceDownloadManager& manager, const DownloadClock& clock = SystemDownloadClock());
// Throws std::logic_error when no IndexedDownloadsToQueue hook is installed and the action needs one.
void ProcessIndexedDownloadPing(ActionID action, const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                ServiceDownloadManager& manager, const DownloadClock& clock = SystemDownloadClock());
