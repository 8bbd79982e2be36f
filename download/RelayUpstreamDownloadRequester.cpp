#include "download/RelayUpstreamDownloadRequester.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "core/DataReader.h"
#include "core/StringReceiver.h"
#include "download/DownloadRequestText.h"
#include "formats/URLBuilder.h"
#include "formats/URLPathBuilder.h"
#include "http/client/CurlWrappers.h"
#include "http/client/ParentRelayConfiguration.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/client/UnexpectedHTTPResponse.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/Interruptor.h"

namespace {

// The keys of the target the parent reads from the target's line.
DownloadResponseKeys KeysAsSent(const DownloadRequestTarget& target)
{
    try {
        return DownloadResponseKeys(TextToDownloadRequestTarget(DownloadRequestTargetToText(target).Ref()));
    } catch (...) {
        return DownloadResponseKeys(target);
    }
}

}  // namespace

RelayUpstreamDownloadRequester::RelayUpstreamDownloadRequester(ServiceDownloadManager& manager,
                                                               const HTTPRequester& parent)
    : m_manager(manager), m_parent(parent)
{
}

void RelayUpstreamDownloadRequester::Request(const std::vector<DownloadRequestTarget>& targets, ThreadGroup& threads,
                                             ThreadInterruptor& stop)
{
    const std::vector<DownloadRequestTarget> batch = targets;
    CreateThread(threads, [this, batch, &stop] {
        try {
            SendAsyncRequest(batch, stop);
        } catch (const StopRequest&) {
            throw;
        } catch (...) {
            // Only a failure of the manager's own calls gets here; the targets stay REQUEST_SUBMITTED and the
            // retry interval brings them back.
            if (IsLogging(U8("debug")))
                LogStreamHandler(U8("debug"), U8("")) << "Download request to the parent failed: "
                                                      << MakeDiagnosticMessage()
                                                      << " (parent from __Relay_Control_Server1)";
        }
    });
}

void RelayUpstreamDownloadRequester::SendAsyncRequest(const std::vector<DownloadRequestTarget>& targets,
                                                      ThreadInterruptor& stop) const
{
    // Of several targets with equal keys only the first can be matched. A target is keyed as the parent reads
    // it: its text form puts the SHA-1 digest first, and the parent names a target by the first digest it read,
    // so a target whose first digest is another is keyed by its SHA-1.
    std::map<DownloadResponseKeys, DownloadRequestTarget> byKeys;
    for (const DownloadRequestTarget& target : targets)
        byKeys.emplace(KeysAsSent(target), target);

    const ParentRelayConfiguration parent;
    const std::string parentURL = HTTPText::Std(parent.GetParentRelayHost());
    if (parentURL.empty()) {
        // Without a parent the URL would be the bare path, which libcurl takes for a host named
        // "DownloadRequest": say what is missing instead.
        Failed(targets, "no parent",
               "DownloadRequest: __Relay_Control_Server1 is empty, so there is no parent to ask for the downloads "
               "this relay does not hold (" + std::to_string(targets.size()) +
                   " now); they wait until it is set to the parent's base URL",
               "No parent to ask for this download: __Relay_Control_Server1 is empty", false);
        return;
    }

    // One post after another on this thread, each within the body bound; a failed post ends the batch, and
    // the targets of the posts not yet sent stay REQUEST_SUBMITTED like those of a failed one.
    size_t answered = 0;
    try {
        URLBuilder builder{URL(parent.GetParentRelayHost())};
        const URL url = builder.Path().Add(U8("DownloadRequest")).End().Finish();
        std::vector<DownloadRequestTarget> post;
        size_t bodyBytes = 2;  // the version line
        const auto send = [&] {
            Post(url, post, byKeys, stop);
            m_manager.UpstreamRequestAnswered(post);
            answered += post.size();
            post.clear();
            bodyBytes = 2;
        };
        for (const DownloadRequestTarget& target : targets) {
            const size_t lineBytes = DownloadRequestTargetToText(target).Ref().SizeInUnits() + 1;
            if (!post.empty() && bodyBytes + lineBytes > cUpstreamRequestBodyBytes)
                send();
            post.push_back(target);
            bodyBytes += lineBytes;
        }
        if (!post.empty())
            send();
    } catch (const StopRequest&) {
        throw;
    } catch (...) {
        const std::string diagnostic = HTTPText::Std(MakeDiagnosticMessage().Ref());
        const bool noAnswer = CaughtFailureIsNoAnswer();
        const std::vector<DownloadRequestTarget> waiting(targets.begin() + static_cast<std::ptrdiff_t>(answered),
                                                         targets.end());
        const bool one = waiting.size() == 1;
        std::string when;
        if (noAnswer) {
            // Not the parent's answer: asked again soon and when the parent answers, not after the interval.
            when = std::string(one ? " download waits and is asked again" : " downloads wait and are asked again") +
                   " as soon as the parent answers (tried again within " +
                   std::to_string(ParentRetryDelay::cLongestMicroseconds / 1000000) + " s while clients ask for " +
                   (one ? "it" : "them") + ")";
        } else {
            const int64_t minutes = m_manager.Settings().RetryInterval().Microseconds() / 60000000;
            when = std::string(one ? " download waits and is asked again when a client asks for it"
                                   : " downloads wait and are asked again when a client asks for them") +
                   " after the retry interval (" + std::to_string(minutes) +
                   " minutes, _KIVGather_Download_RetryMinutes)";
        }
        Failed(waiting, parentURL + " " + CaughtParentFailureKey(),
               "DownloadRequest to the parent " + parentURL + " (from __Relay_Control_Server1) failed: " + diagnostic +
                   "; " + std::to_string(waiting.size()) + when + "; check that the parent relay answers at that URL",
               "Asking the parent " + parentURL + " (from __Relay_Control_Server1) for this download failed: " +
                   diagnostic + (noAnswer ? "; asked again as soon as the parent answers"
                                          : "; asked again after the retry interval"),
               noAnswer);
        return;
    }
    m_road.Succeeded();
}

void RelayUpstreamDownloadRequester::Failed(const std::vector<DownloadRequestTarget>& waiting, const std::string& key,
                                            const std::string& line, const std::string& error, bool noAnswer) const
{
    const DownloadError stored(DownloadError::Generic, HTTPText::Ref(error));
    if (noAnswer)
        m_manager.UpstreamRequestFailedWithoutAnswer(waiting, stored);
    else
        m_manager.UpstreamRequestFailed(waiting, stored);
    m_road.Failed(key, line, Instant::Now());
}

void RelayUpstreamDownloadRequester::Post(const URL& url, const std::vector<DownloadRequestTarget>& targets,
                                          const std::map<DownloadResponseKeys, DownloadRequestTarget>& byKeys,
                                          ThreadInterruptor& stop) const
{
    std::string body;
    StringReceiver out(body);
    WriteDownloadRequest(targets, out);
    const HTTPResponse response = m_parent.Post(url, ConstData(body.data(), body.size()), HTTPHeaders(),
                                                NullOrConstRef<Interruptor>(stop), false, HTTPRequestOptions());
    ConstDataReader in(ConstData(response.body.data(), response.body.size()));
    const std::vector<DownloadResponse> answers = ReadDownloadResponse(in);

    std::vector<DownloadRequestTarget> available;
    for (const DownloadResponse& answer : answers) {
        const auto found = byKeys.find(DownloadResponseKeys(answer));
        if (found == byKeys.end())
            continue;
        if (answer.status == DownloadResponse::Available) {
            available.push_back(found->second);
        } else if (answer.status == DownloadResponse::ActiveDownloadsNoSpace) {
            const AutoUString<UTF8> text = DownloadRequestTargetToText(found->second);
            const std::string message =
                "Download {" + std::string(reinterpret_cast<const char*>(text.Ref().begin()), text.Ref().SizeInUnits()) +
                "} not allowed, not enough space in the ActiveDownloads folder of the parent.";
            const auto* begin = reinterpret_cast<const uint8_t*>(message.data());
            m_manager.DownloadFailed(found->second,
                                     DownloadError(DownloadError::ActiveDownloadsNoSpace,
                                                   UStringRef<UTF8>(begin, begin + message.size())));
        }
    }
    // Queued per post, so downloads start while later posts are still being answered.
    m_manager.QueueDownloads(available, DownloadWhen::Normal);
}
