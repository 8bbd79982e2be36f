/*
 * Declares the records of a download report and the functions that build it in layers.
 * CreateDownloadReport calls GetActionStatus for each action, which collects records through
 * CreateMirrorDownload and folds them into one state, one error text and one latest date.
 * GetActionDownloadsReport applies the same fold to a single index, while GetActionDownload
 * returns one record without it. The clock matters only for the minutes to the next retry.
 */
#pragma once

// How every action's downloads stand, for the download-mirror request page: one DownloadMirrorActionStatus
// per action of the download state, each with one DownloadMirrorDownload per download that has a stored
// status. Nothing is rendered here; the XML forms below are the ones the page writes. No state of its own:
// it reads the download state, the cache and the progress files the caller's objects name. The clock is the
// download subsystem's (the system clock unless a test gives another).

#include <cstdint>
#include <memory>
#include <vector>

#include "core/NullOr.h"
#include "download/DownloadCache.h"
#include "download/DownloadClock.h"
#include "download/DownloadSettingsProvider.h"
#include "download/DownloadState.h"
#include "download/DownloadStatus.h"
#include "formats/JSONSerialize.h"
#include "formats/XMLElement.h"
#include "formats/XMLWriter.h"
#include "text/AutoUString.h"
#include "text/time/Instant.h"

// CreateMirrorDownload fills this by position in a braced list, so a field that is added or moved
// here must be added or moved there too.
class DownloadMirrorDownload {
public:
    DownloadRequestTarget target = DownloadRequestTarget::URLRequest(0);
    DownloadStatus status;
    // Comes from the availability check, not from the stored status, and takes precedence over it
    // when the fields below are filled.
    bool available = false;
    // Equal to totalBytes for an available download and the progress file's size for one in state
    // DOWNLOADING; null in other cases. It is also null for an available download whose total is
    // unknown.
    NullOr<uint64_t> bytesDownloaded;
    // Null for a target that is neither dynamic nor indexed, and when no size is known.
    NullOr<uint64_t> totalBytes;
    // Set only for a failed, unavailable download whose retry count is still below retryLimit. 0
    // means the retry is due now, while null means that none is counted down.
    NullOr<uint32_t> minutesToNextRetry;
    // Copied from the settings, so a reader can hold it against status.retryCount.
    uint32_t retryLimit = 0;
};

class DownloadMirrorActionStatus {
public:
    // The numbers are not a ranking: SetActionStatus prefers InProgress, then Failed, Ready and
    // Pending. XML and JSON carry the names, not the numbers.
    enum EnumState : int32_t { Failed = 0, Ready = 1, InProgress = 2, Pending = 3 };

    ActionID actionID = 0;
    EnumState state = Pending;
    // One line for each failed download, and for each submitted one that has an error; empty when
    // there are none. It can therefore be filled while the state is not Failed.
    AutoUString<UTF8> error;
    // True when at least one listed download is in state DOWNLOADING.
    bool isActive = false;
    // The latest status timestamp among the listed downloads, or Instant(0) when the list is
    // empty.
    Instant date;
    std::vector<DownloadMirrorDownload> downloads;

    DownloadMirrorActionStatus() = default;
    // The copy operations are defined out of line, so a new field must be checked there, while the
    // defaulted moves pick it up by themselves.
    DownloadMirrorActionStatus(const DownloadMirrorActionStatus& other);
    DownloadMirrorActionStatus& operator=(const DownloadMirrorActionStatus& other);
    DownloadMirrorActionStatus(DownloadMirrorActionStatus&&) = default;
    DownloadMirrorActionStatus& operator=(DownloadMirrorActionStatus&&) = default;
};

UStringRef<UTF8> EnumStateText(DownloadMirrorActionStatus::EnumState state);
// "Failed", "Ready", "InProgress", "Pending" exactly; any other text is a requirement failure.
void SetState(const UStringRef<UTF8>& text, DownloadMirrorActionStatus::EnumState& state);
void XMLSave(XMLWriter& writer, DownloadMirrorActionStatus::EnumState state);
// Goes through SetState, so an unknown text is a requirement failure here as well.
void XMLLoad(const XMLElement& element, DownloadMirrorActionStatus::EnumState& state);
void JSONSerialize(JSONWriter& writer, DownloadMirrorActionStatus::EnumState state);
void JSONSerialize(const SharingPtr<JSONValue>& value, DownloadMirrorActionStatus::EnumState& state);

// Each field as an element in field order, a null one left out, the downloads as repeated "Downloads".
void XMLSerialize(XMLWriter& writer, const DownloadMirrorDownload& download);
void XMLSerialize(XMLWriter& writer, const DownloadMirrorActionStatus& action);

// Appends to the report without clearing it, so a caller who reuses a vector must empty it first.
void CreateDownloadReport(std::vector<DownloadMirrorActionStatus>& report, const DownloadSettingsProvider& settings,
                          const DownloadCache& cache, const DownloadState& state,
                          const DownloadClock& clock = SystemDownloadClock());
DownloadMirrorActionStatus GetActionStatus(ActionID action, const DownloadSettingsProvider& settings,
                                           const DownloadCache& cache, const DownloadState& state,
                                           const DownloadClock& clock = SystemDownloadClock());
// Builds the complete action status and keeps only its list, so it costs as much as
// GetActionStatus.
std::vector<DownloadMirrorDownload> GetActionDownloads(ActionID action, const DownloadSettingsProvider& settings,
                                                       const DownloadCache& cache, const DownloadState& state,
                                                       const DownloadClock& clock = SystemDownloadClock());
// Replaces the list's contents, unlike CreateDownloadReport, which appends.
void CreateActionDownloadList(std::vector<DownloadMirrorDownload>& list, const DownloadSettingsProvider& settings,
                              const DownloadCache& cache, const DownloadState& state, const ActionID& action,
                              const DownloadClock& clock = SystemDownloadClock());
// Only the downloads with the target's index (none for a target without one).
DownloadMirrorActionStatus GetActionDownloadsReport(ActionID action, const DownloadSettingsProvider& settings,
                                                    const DownloadCache& cache, const DownloadState& state,
                                                    const DownloadRequestTarget& target,
                                                    const DownloadClock& clock = SystemDownloadClock());
// Null when no target has this index or none that has it has a stored status. The caller owns the
// result.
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
// Appends the first list's downloads, then the second's, leaving out targets without a stored
// status.
void RetrieveAllDownloads(const ActionID& action, const DownloadSettingsProvider& settings, const DownloadCache& cache,
                          const DownloadState& state, std::vector<DownloadMirrorDownload>& out,
                          const std::vector<DownloadRequestTarget>& first,
                          const std::vector<DownloadRequestTarget>& second,
                          const DownloadClock& clock = SystemDownloadClock());
// Appends every match from both lists, where RetrieveDownloadByIndex stops at the first one with a
// stored status.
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

// "Error downloading {<target line>}: <message or (unspecified)>\r\n" per failed download.
void SetSingleDownloadOptions(bool& failed, bool& inProgress, Instant& latest, AutoUString<UTF8>& text,
                              const DownloadMirrorDownload& download);
// The two flags are only ever raised, the date only moves forward and the text only grows, so the
// caller must start them at false, Instant(0) and empty. ready is an input here and is not
// changed.
void SetDownloadOptions(bool& failed, bool& inProgress, Instant& latest, AutoUString<UTF8>& text, bool& ready,
                        DownloadMirrorActionStatus::EnumState& state,
                        const std::vector<DownloadMirrorDownload>& downloads);
void SetActionStatus(DownloadMirrorActionStatus::EnumState& state, bool failed, bool inProgress, bool ready);
