#pragma once

// How every action's downloads stand, for the download-mirror request page: one DownloadMirrorActionStatus
// per action of the download state, each with one DownloadMirrorDownload per download that has a stored
// status (the records and their XML forms are download/DownloadMirrorReport.h). Nothing is rendered here and
// nothing is kept: it reads the download state, the cache and the progress files the caller's objects name.
// The clock is the download subsystem's (the system clock unless a test gives another).
// DownloadMirrorReportFunctions is the page's report source.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/NullOr.h"
#include "download/DownloadCache.h"
#include "download/DownloadClock.h"
#include "download/DownloadMirrorReport.h"
#include "download/DownloadSettingsProvider.h"
#include "download/DownloadState.h"
#include "download/DownloadStatus.h"
#include "formats/JSONSerialize.h"
#include "formats/XMLElement.h"
#include "formats/XMLWriter.h"
#include "text/AutoUString.h"
#include "text/time/Instant.h"

// "Failed", "Ready", "InProgress", "Pending" exactly; any other text is a requirement failure.
void SetState(const UStringRef<UTF8>& text, DownloadMirrorActionStatus::EnumState& state);
void XMLSave(XMLWriter& writer, DownloadMirrorActionStatus::EnumState state);
void XMLLoad(const XMLElement& element, DownloadMirrorActionStatus::EnumState& state);
void JSONSerialize(JSONWriter& writer, DownloadMirrorActionStatus::EnumState state);
void JSONSerialize(const SharingPtr<JSONValue>& value, DownloadMirrorActionStatus::EnumState& state);

void CreateDownloadReport(std::vector<DownloadMirrorActionStatus>& report, const DownloadSettingsProvider& settings,
                          const DownloadCache& cache, const DownloadState& state,
                          const DownloadClock& clock = SystemDownloadClock());
DownloadMirrorActionStatus GetActionStatus(ActionID action, const DownloadSettingsProvider& settings,
                                           const DownloadCache& cache, const DownloadState& state,
                                           const DownloadClock& clock = SystemDownloadClock());
std::vector<DownloadMirrorDownload> GetActionDownloads(ActionID action, const DownloadSettingsProvider& settings,
                                                       const DownloadCache& cache, const DownloadState& state,
                                                       const DownloadClock& clock = SystemDownloadClock());
void CreateActionDownloadList(std::vector<DownloadMirrorDownload>& list, const DownloadSettingsProvider& settings,
                              const DownloadCache& cache, const DownloadState& state, const ActionID& action,
                              const DownloadClock& clock = SystemDownloadClock());
// Only the downloads with the target's index (none for a target without one).
DownloadMirrorActionStatus GetActionDownloadsReport(ActionID action, const DownloadSettingsProvider& settings,
                                                    const DownloadCache& cache, const DownloadState& state,
                                                    const DownloadRequestTarget& target,
                                                    const DownloadClock& clock = SystemDownloadClock());
std::unique_ptr<DownloadMirrorDownload> GetActionDownload(ActionID action, const DownloadSettingsProvider& settings,
                                                          const DownloadCache& cache, const DownloadState& state,
                                                          const uint32_t& index,
                                                          const DownloadClock& clock = SystemDownloadClock());
std::unique_ptr<DownloadMirrorDownload> CreateActionDownloadElement(const DownloadSettingsProvider& settings,
                                                                    const DownloadCache& cache,
                                                                    const DownloadState& state, const ActionID& action,
                                                                    const uint32_t& index,
                                                                    const DownloadClock& clock = SystemDownloadClock());

// The download of one target; null when it has no stored status.
NullOr<DownloadMirrorDownload> CreateMirrorDownload(const DownloadRequestTarget& target,
                                                    const DownloadSettingsProvider& settings,
                                                    const DownloadCache& cache, const DownloadState& state,
                                                    const DownloadClock& clock = SystemDownloadClock());
void RetrieveAllDownloads(const ActionID& action, const DownloadSettingsProvider& settings, const DownloadCache& cache,
                          const DownloadState& state, std::vector<DownloadMirrorDownload>& out,
                          const std::vector<DownloadRequestTarget>& first,
                          const std::vector<DownloadRequestTarget>& second,
                          const DownloadClock& clock = SystemDownloadClock());
void RetrieveDownloadByIndexInList(const ActionID& action, const DownloadSettingsProvider& settings,
                                   const DownloadCache& cache, const DownloadState& state,
                                   std::vector<DownloadMirrorDownload>& out, const DownloadRequestTarget& target,
                                   const std::vector<DownloadRequestTarget>& first,
                                   const std::vector<DownloadRequestTarget>& second,
                                   const DownloadClock& clock = SystemDownloadClock());
NullOr<DownloadMirrorDownload> RetrieveDownloadByIndex(const ActionID& action, const DownloadSettingsProvider& settings,
                                                       const DownloadCache& cache, const DownloadState& state,
                                                       uint32_t index, const std::vector<DownloadRequestTarget>& first,
                                                       const std::vector<DownloadRequestTarget>& second,
                                                       const DownloadClock& clock = SystemDownloadClock());

// "Error downloading {<target line>}: <message or (unspecified)>\r\n" per failed download, and
// "Waiting for {<target line>}: <message>\r\n" per download still asked of a parent that could not be asked.
void SetSingleDownloadOptions(bool& failed, bool& inProgress, Instant& latest, AutoUString<UTF8>& text,
                              const DownloadMirrorDownload& download);
void SetDownloadOptions(bool& failed, bool& inProgress, Instant& latest, AutoUString<UTF8>& text, bool& ready,
                        DownloadMirrorActionStatus::EnumState& state,
                        const std::vector<DownloadMirrorDownload>& downloads);
void SetActionStatus(DownloadMirrorActionStatus::EnumState& state, bool failed, bool inProgress, bool ready);

class DownloadMirrorReportFunctions : public DownloadMirrorReportSource {
public:
    void CreateDownloadReport(std::vector<DownloadMirrorActionStatus>& out, const DownloadSettingsProvider& settings,
                              const DownloadCache& cache, const DownloadState& state) const override;
};
