/*
 * Builds download records from stored statuses and sums them up per action. An action's indexed
 * and dynamic target lists are read first, CreateMirrorDownload turns each target that has a
 * stored status into a record, and Summary folds the records into the action's state, error text
 * and date. Readiness is worked out separately, from the indexed list alone. The functions keep
 * nothing between calls: results come from the passed state, cache, settings and clock, plus the
 * progress files on disk.
 */
#include "downloadplugins/DownloadMirrorReportFunctions.h"

#include "download/DownloadRequestText.h"
#include "download/DownloadValuesXML.h"
#include "downloadplugins/DownloadVerification.h"
#include "formats/XMLSerialize.h"
#include "logging/RequirementFailure.h"
#include "platform/FileItem.h"
#include "text/MakeUString.h"
#include "text/UFormat.h"

namespace {

using State = DownloadMirrorActionStatus::EnumState;

// A dynamic target can only offer its own size. An indexed one falls back to the content length in
// the state, and any other target has no total.
NullOr<uint64_t> GetTotalBytes(const DownloadRequestTarget& target, const DownloadState& state)
{
    if (target.IsDynamic()) return target.GetSize();
    if (target.IsIndexed()) {
        // The target's own size wins, so the state is asked only when the target has none.
        if (!target.GetSize().IsNull()) return target.GetSize();
        return state.GetContentLength(target.GetActionID().Value(), target.GetIndex().Value());
    }
    return NullOr<uint64_t>();
}

// A progress file that can't be examined counts as 0 bytes, so a download without a file yet shows
// no progress instead of failing the report.
uint64_t ProgressFileSize(const FileLocation& file)
{
    UnixPlatform::UnixFileInfo info;
    if (info.Set(file) != 0) return 0;
    return static_cast<uint64_t>(info.target.st_size);
}

// A target without an index matches nothing, not even index 0, and the null check must come before
// Value().
bool HasIndex(const DownloadRequestTarget& target, uint32_t index)
{
    return !target.GetIndex().IsNull() && target.GetIndex().Value() == index;
}

// Both target lists of one action, read together so that the records and the readiness check work
// from the same indexed list.
struct ActionLists {
    std::vector<DownloadRequestTarget> indexed;
    std::vector<DownloadRequestTarget> dynamic;
};

ActionLists Lists(ActionID action, const DownloadState& state)
{
    return {state.GetIndexedDownloads(action, NullOrRef<bool>()), state.GetLast20DynamicDownloads(action)};
}

// Takes the records by value because they end up in the result. They are moved only after
// SetDownloadOptions has read them; an earlier move would leave the fold an empty list.
DownloadMirrorActionStatus Summary(ActionID action, std::vector<DownloadMirrorDownload> downloads, bool ready)
{
    DownloadMirrorActionStatus result;
    bool failed = false;
    bool inProgress = false;
    // The lowest starting point for the latest-timestamp search; it stays as the date when there
    // are no records.
    Instant latest(0);
    AutoUString<UTF8> text;
    State state = DownloadMirrorActionStatus::Pending;
    SetDownloadOptions(failed, inProgress, latest, text, ready, state, downloads);
    result.actionID = action;
    result.state = state;
    result.error = CopiedUString<UTF8>(text.Ref());
    result.isActive = inProgress;
    result.date = latest;
    result.downloads = std::move(downloads);
    return result;
}

}  // namespace

// The reading side of the names that XMLSave and JSONSerialize write, so a new state needs a
// branch here as well as its text. For an unknown text no branch assigns the state.
void SetState(const UStringRef<UTF8>& text, State& state)
{
    if (text == U8("Failed"))
        state = DownloadMirrorActionStatus::Failed;
    else if (text == U8("Ready"))
        state = DownloadMirrorActionStatus::Ready;
    else if (text == U8("InProgress"))
        state = DownloadMirrorActionStatus::InProgress;
    else if (text == U8("Pending"))
        state = DownloadMirrorActionStatus::Pending;
    else
        ShowRequirementFailure(__FILE__, 90, "false");
}

void XMLSave(XMLWriter& writer, State state) { writer.WriteString(DownloadMirrorStateText(state)); }

void XMLLoad(const XMLElement& element, State& state) { SetState(element.GetValue(), state); }

void JSONSerialize(JSONWriter& writer, State state) { JSONSerialize(writer, DownloadMirrorStateText(state)); }

void JSONSerialize(const SharingPtr<JSONValue>& value, State& state)
{
    CopiedUString<UTF8> text;
    JSONSerialize(value, text);
    SetState(text.Ref(), state);
}

NullOr<DownloadMirrorDownload> CreateMirrorDownload(const DownloadRequestTarget& target,
                                                    const DownloadSettingsProvider& settings,
                                                    const DownloadCache& cache, const DownloadState& state,
                                                    const DownloadClock& clock)
{
    const NullOr<DownloadStatus> status = state.GetStatus(target);
    // A target the state has no status for is left out of the report; the callers test for this
    // null.
    if (status.IsNull()) return NullOr<DownloadMirrorDownload>();
    // Positional: available, bytesDownloaded and minutesToNextRetry start out empty and are filled
    // below, because they depend on each other's outcome.
    DownloadMirrorDownload download{target, status.Value(), false, NullOr<uint64_t>(), GetTotalBytes(target, state),
                                    NullOr<uint32_t>(), settings.RetryLimit()};
    download.available = IsDownloadAvailable(target, state, cache, NullOrRef<bool>());
    // Availability is tested first, so a file that is present shows as complete even when its
    // stored status still says FAILED or DOWNLOADING. If the total is unknown, the downloaded
    // count stays null too.
    if (download.available) {
        download.bytesDownloaded = download.totalBytes;
    } else if (status.Value().state == DownloadStatus::FAILED && status.Value().retryCount < download.retryLimit) {
        // With a retry interval of 10 minutes and a failure 4.5 minutes ago, elapsed is 270000000
        // and remaining 330000000 µs. Divided by 60000000 that is 5, and the added 1 makes it 6,
        // so a started minute counts in full. Exactly 5 minutes left also gives 6.
        const int64_t elapsed = clock.Now().Microseconds() - status.Value().timestamp.Microseconds();
        const int64_t remaining = settings.RetryInterval().Microseconds() - elapsed;
        // A retry already due counts 0 minutes, not a wrapped-around count.
        download.minutesToNextRetry =
            remaining <= 0 ? 0u : static_cast<uint32_t>(remaining / 60000000 + 1);
    } else if (status.Value().state == DownloadStatus::DOWNLOADING) {
        // Only this state reads the progress file; a failed download's partial size is not
        // reported.
        download.bytesDownloaded = ProgressFileSize(settings.ProgressFileLocation(target));
    }
    return NullOr<DownloadMirrorDownload>(std::move(download));
}

void RetrieveAllDownloads(const ActionID&, const DownloadSettingsProvider& settings, const DownloadCache& cache,
                          const DownloadState& state, std::vector<DownloadMirrorDownload>& out,
                          const std::vector<DownloadRequestTarget>& first,
                          const std::vector<DownloadRequestTarget>& second, const DownloadClock& clock)
{
    // Indexed targets come before dynamic ones when called from GetActionStatus, and the report
    // keeps that order. A target in both lists would be reported twice.
    for (const auto* list : {&first, &second})
        for (const DownloadRequestTarget& target : *list) {
            NullOr<DownloadMirrorDownload> download = CreateMirrorDownload(target, settings, cache, state, clock);
            if (!download.IsNull()) out.push_back(std::move(download.Value()));
        }
}

void RetrieveDownloadByIndexInList(const ActionID&, const DownloadSettingsProvider& settings,
                                   const DownloadCache& cache, const DownloadState& state,
                                   std::vector<DownloadMirrorDownload>& out, const DownloadRequestTarget& target,
                                   const std::vector<DownloadRequestTarget>& first,
                                   const std::vector<DownloadRequestTarget>& second, const DownloadClock& clock)
{
    // Without an index there is nothing to match, and Value() below relies on the index being
    // there.
    if (target.GetIndex().IsNull()) return;
    // No early exit: each target with this index that has a stored status is reported.
    for (const auto* list : {&first, &second})
        for (const DownloadRequestTarget& candidate : *list) {
            if (!HasIndex(candidate, target.GetIndex().Value())) continue;
            NullOr<DownloadMirrorDownload> download = CreateMirrorDownload(candidate, settings, cache, state, clock);
            if (!download.IsNull()) out.push_back(std::move(download.Value()));
        }
}

NullOr<DownloadMirrorDownload> RetrieveDownloadByIndex(const ActionID&, const DownloadSettingsProvider& settings,
                                                       const DownloadCache& cache, const DownloadState& state,
                                                       uint32_t index, const std::vector<DownloadRequestTarget>& first,
                                                       const std::vector<DownloadRequestTarget>& second,
                                                       const DownloadClock& clock)
{
    for (const auto* list : {&first, &second})
        for (const DownloadRequestTarget& candidate : *list) {
            if (!HasIndex(candidate, index)) continue;
            NullOr<DownloadMirrorDownload> download = CreateMirrorDownload(candidate, settings, cache, state, clock);
            // A match without a stored status does not end the search, so a later target with the
            // same index can still be returned.
            if (!download.IsNull()) return download;
        }
    return NullOr<DownloadMirrorDownload>();
}

// Folds one record into the running totals. It only raises flags, advances the date and appends
// text, so the flags and the date do not depend on the order of the records, but the order of the
// text lines does.
void SetSingleDownloadOptions(bool& failed, bool& inProgress, Instant& latest, AutoUString<UTF8>& text,
                              const DownloadMirrorDownload& download)
{
    // Every record counts here whatever its state, so the date can come from a download that
    // succeeded or is still waiting.
    if (latest < download.status.timestamp) latest = download.status.timestamp;
    if (download.status.state == DownloadStatus::DOWNLOADING) inProgress = true;
    if (download.status.state == DownloadStatus::FAILED) {
        failed = true;
        const AutoUString<UTF8> target = DownloadRequestTargetToText(download.target);
        const UStringRef<UTF8> message =
            download.status.error.IsNull() ? U8("(unspecified)") : download.status.error.Value().message.Ref();
        // The braces around the target are placeholders too, since plain ones would be read as
        // format syntax. Target text T and message "timeout" give "Error downloading {T}: timeout"
        // and a line break.
        const AutoUString<UTF8> line =
            MakeUString(UFixedFormat("Error downloading {_obrace}{target}{_cbrace}: {status}{_crlf}") + target.Ref() +
                        message);
        text += line.Ref();
    } else if (download.status.state == DownloadStatus::REQUEST_SUBMITTED && !download.status.error.IsNull()) {
        // Still waiting on the parent, which could not be asked: why, so that a down parent is seen.
        const AutoUString<UTF8> target = DownloadRequestTargetToText(download.target);
        // Neither flag is raised for a waiting download, so the action can be Pending, or even
        // Ready, while its error text is not empty.
        const AutoUString<UTF8> line =
            MakeUString(UFixedFormat("Waiting for {_obrace}{target}{_cbrace}: {status}{_crlf}") + target.Ref() +
                        download.status.error.Value().message.Ref());
        text += line.Ref();
    }
}

void SetDownloadOptions(bool& failed, bool& inProgress, Instant& latest, AutoUString<UTF8>& text, bool& ready,
                        State& state, const std::vector<DownloadMirrorDownload>& downloads)
{
    // All records are folded before the state is chosen, because a later one can still raise the
    // flag that outranks the others.
    for (const DownloadMirrorDownload& download : downloads)
        SetSingleDownloadOptions(failed, inProgress, latest, text, download);
    SetActionStatus(state, failed, inProgress, ready);
}

void SetActionStatus(State& state, bool failed, bool inProgress, bool ready)
{
    // The order of the tests is the rule. One DOWNLOADING and one FAILED record give InProgress,
    // with the failure visible only in the error text. A failed dynamic download gives Failed even
    // when all indexed ones are available, as failed is tested before ready.
    if (inProgress)
        state = DownloadMirrorActionStatus::InProgress;
    else if (failed)
        state = DownloadMirrorActionStatus::Failed;
    else if (ready)
        state = DownloadMirrorActionStatus::Ready;
    else
        state = DownloadMirrorActionStatus::Pending;
}

std::vector<DownloadMirrorDownload> GetActionDownloads(ActionID action, const DownloadSettingsProvider& settings,
                                                       const DownloadCache& cache, const DownloadState& state,
                                                       const DownloadClock& clock)
{
    return GetActionStatus(action, settings, cache, state, clock).downloads;
}

DownloadMirrorActionStatus GetActionStatus(ActionID action, const DownloadSettingsProvider& settings,
                                           const DownloadCache& cache, const DownloadState& state,
                                           const DownloadClock& clock)
{
    // Read once and used for both the records and the readiness check, so the two can't disagree
    // about which indexed downloads the action has.
    const ActionLists lists = Lists(action, state);
    std::vector<DownloadMirrorDownload> downloads;
    RetrieveAllDownloads(action, settings, cache, state, downloads, lists.indexed, lists.dynamic, clock);
    // Moving the records in the same call is fine because no other argument reads them.
    return Summary(action, std::move(downloads), AllIndexedDownloadsAvailable(action, state, lists.indexed, cache));
}

void CreateActionDownloadList(std::vector<DownloadMirrorDownload>& list, const DownloadSettingsProvider& settings,
                              const DownloadCache& cache, const DownloadState& state, const ActionID& action,
                              const DownloadClock& clock)
{
    list = GetActionDownloads(action, settings, cache, state, clock);
}

DownloadMirrorActionStatus GetActionDownloadsReport(ActionID action, const DownloadSettingsProvider& settings,
                                                    const DownloadCache& cache, const DownloadState& state,
                                                    const DownloadRequestTarget& target, const DownloadClock& clock)
{
    const ActionLists lists = Lists(action, state);
    std::vector<DownloadMirrorDownload> downloads;
    // Narrows the records to the target's index; a target without one leaves the list empty, so
    // the date stays Instant(0) and the error text empty.
    RetrieveDownloadByIndexInList(action, settings, cache, state, downloads, target, lists.indexed, lists.dynamic,
                                  clock);
    // Readiness still covers the whole action, not just the selected index. If index 1 is
    // available and index 2 is merely missing, a report on index 1 says Pending. A failure of
    // index 2 does not show in it.
    return Summary(action, std::move(downloads), AllIndexedDownloadsAvailable(action, state, lists.indexed, cache));
}

std::unique_ptr<DownloadMirrorDownload> GetActionDownload(ActionID action, const DownloadSettingsProvider& settings,
                                                          const DownloadCache& cache, const DownloadState& state,
                                                          const uint32_t& index, const DownloadClock& clock)
{
    // Both lists are loaded even for a single index, since a dynamic target may carry it when no
    // indexed one does.
    const ActionLists lists = Lists(action, state);
    const NullOr<DownloadMirrorDownload> download =
        RetrieveDownloadByIndex(action, settings, cache, state, index, lists.indexed, lists.dynamic, clock);
    if (download.IsNull()) return nullptr;
    // The heap copy belongs to the caller and does not depend on the lists, which end with this
    // function.
    return std::make_unique<DownloadMirrorDownload>(download.Value());
}

std::unique_ptr<DownloadMirrorDownload> CreateActionDownloadElement(const DownloadSettingsProvider& settings,
                                                                    const DownloadCache& cache,
                                                                    const DownloadState& state, const ActionID& action,
                                                                    const uint32_t& index, const DownloadClock& clock)
{
    // Same result as GetActionDownload; only the order of the parameters differs.
    return GetActionDownload(action, settings, cache, state, index, clock);
}

void CreateDownloadReport(std::vector<DownloadMirrorActionStatus>& report, const DownloadSettingsProvider& settings,
                          const DownloadCache& cache, const DownloadState& state, const DownloadClock& clock)
{
    // Each action reads its own lists and statuses, so the time taken grows with the number of
    // actions and their downloads. An action without any stored status still gets an entry, with
    // an empty list.
    for (ActionID action : state.GetAllActionIDs()) report.push_back(GetActionStatus(action, settings, cache, state, clock));
}

// The leading :: in the body is essential: a plain CreateDownloadReport with these four arguments
// would find this member first and call itself without end. No clock is passed, so the free
// function's default, the system clock, applies.
void DownloadMirrorReportFunctions::CreateDownloadReport(std::vector<DownloadMirrorActionStatus>& out,
                                                         const DownloadSettingsProvider& settings,
                                                         const DownloadCache& cache, const DownloadState& state) const
{
    ::CreateDownloadReport(out, settings, cache, state);
}
