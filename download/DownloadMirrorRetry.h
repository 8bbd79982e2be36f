#pragma once

// The retry command of the download mirror page ("-retry?id=N"): every FAILED download of the action, indexed
// or recent dynamic, is handed to the download manager to start now, without waiting for its retry interval.
// A bad request is a MirrorDownloadError the page answers with its code and message.

#include <cstdint>
#include <vector>

#include "download/DownloadCache.h"
#include "download/DownloadSettingsProvider.h"
#include "download/DownloadState.h"
#include "download/MirrorDownloadError.h"
#include "download/ServiceDownloadManager.h"
#include "formats/URL.h"

class HTTPPlugInInterface;

// The last "id" of the query (name compared ignoring case), a non-zero 32-bit decimal number.
ActionID GetActionID(const URL& url);

// True when at least one download was queued.
bool ProcessDownloadMirrorRetry(ActionID action, const DownloadSettingsProvider& settings,
                                ServiceDownloadManager& manager);
// Only the indexed downloads whose index is listed; an empty list selects every download.
bool ProcessDownloadMirrorRetryByIndexes(ActionID action, const DownloadSettingsProvider& settings,
                                         ServiceDownloadManager& manager, const std::vector<uint32_t>& indexes);
void CollectFailedTargets(std::vector<DownloadRequestTarget>& collected,
                          const std::vector<DownloadRequestTarget>& candidates, const DownloadState& state,
                          const std::vector<uint32_t>& indexes);

// The handler: answers with the page's message, or throws MirrorDownloadError.
void RetryMirrorRequest(HTTPPlugInInterface& channel, const DownloadSettingsProvider& settings,
                        const DownloadCache& cache, ServiceDownloadManager& manager);
