#pragma once
// Two periodic clean-ups of the relay. "SiteClean" removes the gather state and mirrored folders of the sites whose
// polls of the parent fail and that no computer below has asked for in SiteNotGatheringDays days (settings of
// KIVRelay / SiteClean: Enable, default 1; IntervalHours, default 24; SiteNotGatheringDays, default 7, a stored 0
// written back as 7). "LowFrequencyTasks" (KIVRelay / LowFrequencyTasks / IntervalHour, default 24) hands the
// download manager a cut-off: its next work pass deletes the download records last updated before it
// (KIVRelay / Downloads / OlderThanInDays days ago, default 60; 0 deletes nothing).

#include <cstdint>
#include <functional>

#include "platform/TaskScheduler.h"
#include "text/time/Instant.h"

class GatherState;
class ServiceDownloadManager;

// How the sites no longer gathered are removed (the gather state's CleanNonGatheredSites), set by the relay body.
using NonGatheredSiteCleaner = std::function<void(GatherState& gatherState, uint32_t days)>;

class RelaySiteClean {
public:
    // Without a cleaner a run reads its setting and logs, and removes nothing.
    explicit RelaySiteClean(GatherState& gatherState, NonGatheredSiteCleaner cleaner = NonGatheredSiteCleaner());

    // Registers "SiteClean" unless it is switched off.
    void ScheduleTasks(TaskScheduler& scheduler);
    // One run. ConfigurationNumberWriteError when a stored 0 cannot be written back.
    void EraseNonGathered();

private:
    GatherState& m_gatherState;
    NonGatheredSiteCleaner m_cleaner;
};

void ScheduleLowFrequencyTasks(TaskScheduler& scheduler, ServiceDownloadManager& downloads);
void LowFrequencyTasks(ServiceDownloadManager& downloads);
// The cut-off counts back from now.
void MaybeCleanUpObsoleteDownloads(ServiceDownloadManager& downloads, Instant now = Instant::Now());
