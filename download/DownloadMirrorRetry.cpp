#include "download/DownloadMirrorRetry.h"

#include <algorithm>

#include "core/AsciiNumerals.h"
#include "download/KIVMirrorRequestPlugIn.h"
#include "formats/URLInfo.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "text/UStringRefIgnoringCase.h"

ActionID GetActionID(const URL& url)
{
    const URLInfo info(url);
    if (!info.HasQuery())
        throw MirrorDownloadError(KIVMirrorMissingActionID, U8("Missing required parameter(s)."));
    NullOr<CopiedUString<UTF8>> value;
    for (const URLQueryParameter& pair : CGIUtility::GetNameValuePairs(info.Query()))
        if (EqualIgnoringCase(pair.name.Ref(), U8("id"))) value = pair.value;
    if (value.IsNull() || value.Value().Ref().SizeInUnits() == 0)
        throw MirrorDownloadError(KIVMirrorMissingActionID, U8("Missing action id."));
    const UStringRef<UTF8> text = value.Value().Ref();
    const uint32_t action = ReadAsciiDecimalNumeral32WithDefault(ConstData(text.begin(), text.SizeInUnits()), 0);
    if (action == 0) throw MirrorDownloadError(KIVMirrorMissingActionID, U8("Invalid action id."));
    return action;
}

void CollectFailedTargets(std::vector<DownloadRequestTarget>& collected,
                          const std::vector<DownloadRequestTarget>& candidates, const DownloadState& state,
                          const std::vector<uint32_t>& indexes)
{
    for (const DownloadRequestTarget& target : candidates) {
        if (!indexes.empty() && (target.GetIndex().IsNull() ||
                                 std::find(indexes.begin(), indexes.end(), target.GetIndex().Value()) == indexes.end()))
            continue;
        const NullOr<DownloadStatus> status = state.GetStatus(target);
        if (!status.IsNull() && status.Value().state == DownloadStatus::FAILED) collected.push_back(target);
    }
}

bool ProcessDownloadMirrorRetryByIndexes(ActionID action, const DownloadSettingsProvider& settings,
                                         ServiceDownloadManager& manager, const std::vector<uint32_t>& indexes)
{
    const DownloadState state(settings);
    std::vector<DownloadRequestTarget> collected;
    CollectFailedTargets(collected, state.GetIndexedDownloads(action, NullOrRef<bool>()), state, indexes);
    CollectFailedTargets(collected, state.GetLast20DynamicDownloads(action), state, indexes);
    manager.QueueDownloads(collected, DownloadWhen::Now);
    return !collected.empty();
}

bool ProcessDownloadMirrorRetry(ActionID action, const DownloadSettingsProvider& settings,
                                ServiceDownloadManager& manager)
{
    return ProcessDownloadMirrorRetryByIndexes(action, settings, manager, {});
}

void RetryMirrorRequest(HTTPPlugInInterface& channel, const DownloadSettingsProvider& settings, const DownloadCache&,
                        ServiceDownloadManager& manager)
{
    const HTTPRequestPtr request = channel.Parameters();
    if (!(request->method == HTTPMethod::GET))
        throw MirrorDownloadError(KIVMirrorIncorrectSubmitMethod, U8("Incorrect submit method."));
    const ActionID action = GetActionID(request->url);
    SendConfigurationMessage(channel,
                             ProcessDownloadMirrorRetry(action, settings, manager) ? U8("Request retry started.")
                                                                                   : U8("That download has not failed."),
                             KIVMirrorAnswer);
}
