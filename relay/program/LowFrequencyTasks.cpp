/*
 * Registers and runs the relay's two periodic clean-ups. Each schedule call gives the scheduler a
 * setting path, a unit and a default, and the run itself reads its remaining settings afresh, so a
 * changed day count applies from the next run. The site clean-up works through an injected
 * cleaner, while the download clean-up only requests a cut-off from the download manager.
 */
#include "relay/program/LowFrequencyTasks.h"

#include <string>

#include "download/ServiceDownloadManager.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/ScopedTimer.h"
#include "settings/ConfigurationNumber.h"

namespace {

// Both lengths are in microseconds: 3600 seconds times 1,000,000, and 24 times that for the day.
constexpr int64_t cHour = 3600000000LL;
constexpr int64_t cDay = 86400000000LL;

void Debug(const std::string& line)
{
    if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << line;
}

}  // namespace

RelaySiteClean::RelaySiteClean(GatherState& gatherState, NonGatheredSiteCleaner cleaner)
    : m_gatherState(gatherState), m_cleaner(std::move(cleaner))
{
}

void RelaySiteClean::ScheduleTasks(TaskScheduler& scheduler)
{
    // Read once, when the tasks are registered; a run does not look at it again.
    if (ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("SiteClean"), U8("Enable"), 1).value == 0)
        return;
    // Used for the log line only; the scheduler is given the setting's path and a default of its
    // own.
    const uint32_t hours =
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("SiteClean"), U8("IntervalHours"), 24).value;
    Debug("RelaySiteClean enabled every: " + std::to_string(hours) + " hours");
    // The task captures this object, which therefore has to outlive the scheduled task.
    scheduler.Every("KIVRelay", "SiteClean", "IntervalHours")
        .Units(TimeInterval(cHour))
        .Default(TimeInterval(cDay))
        .Name("SiteClean")
        .Run([this](const UnixPlatform::Event&) { EraseNonGathered(); });
}

void RelaySiteClean::EraseNonGathered()
{
    Debug("RelaySiteClean task: Site clean task started");
    ConfigurationNumber days(cConfigurationClient, U8("KIVRelay"), U8("SiteClean"), U8("SiteNotGatheringDays"), 7);
    // The write comes before the cleaner is called, so when it throws, the run ends with nothing
    // removed.
    if (days.value == 0) days.Set(7);
    Debug("RelaySiteClean task: Clean sites not gathering from " + std::to_string(days.value) + " days.");
    if (m_cleaner)
        m_cleaner(m_gatherState, days.value);
    else
        Debug("RelaySiteClean task: no site cleaner installed, nothing removed");
    Debug("RelaySiteClean task: Task completed");
}

void ScheduleLowFrequencyTasks(TaskScheduler& scheduler, ServiceDownloadManager& downloads)
{
    scheduler.Every("KIVRelay", "LowFrequencyTasks", "IntervalHour")
        .Units(TimeInterval(cHour))
        .Default(TimeInterval(cDay))
        .Name("LowFrequencyTasks")
        .Run([&downloads](const UnixPlatform::Event&) { LowFrequencyTasks(downloads); });
}

void LowFrequencyTasks(ServiceDownloadManager& downloads) { MaybeCleanUpObsoleteDownloads(downloads); }

void MaybeCleanUpObsoleteDownloads(ServiceDownloadManager& downloads, Instant now)
{
    const ScopedTimer timer("MaybeCleanUpObsoleteDownloads");
    const uint32_t days =
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("Downloads"), U8("OlderThanInDays"), 60).value;
    // Without this return a 0 would put the cut-off at now and make every older record obsolete.
    if (days == 0) return;
    // With the default of 60 days the cut-off lies 5,184,000,000,000 microseconds before now.
    downloads.RequestObsoleteCleanUp(Instant(now.Microseconds() - int64_t(days) * cDay));
}
