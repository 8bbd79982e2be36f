#include "download/DownloadRequestPlugIn.h"

#include <string>

#include "download/DownloadRequestText.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPResponseReceiver.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"

namespace {

void Answer(HTTPPlugInInterface& channel, HTTP::StatusCode status, const UStringRef<UTF8>& text)
{
    StartReceiveAndEnd(channel.Response(), PlainTextHTTPResponse(status, text));
}

UStringRef<UTF8> View(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

}  // namespace

DownloadRequestProcessor::DownloadRequestProcessor(std::function<DownloadState&()> state, const DownloadCache& cache,
                                                   const DownloadAvailability& availability)
    : m_state(std::move(state)), m_cache(cache), m_availability(availability), m_logging(IsLogging(U8("performance")))
{
}

void DownloadRequestProcessor::ProcessAll(const std::vector<DownloadRequestTarget>& targets)
{
    std::vector<OpenSSLHashValue> hashes;
    hashes.reserve(targets.size());
    for (const DownloadRequestTarget& target : targets)
        if (target.IsDynamic())
            hashes.insert(hashes.end(), target.GetHashes().begin(), target.GetHashes().end());
    const std::vector<bool> present = m_cache.HasFiles(hashes);
    m_responses.reserve(m_responses.size() + targets.size());
    std::vector<const DownloadRequestTarget*> available;
    available.reserve(targets.size());
    std::size_t next = 0;
    for (const DownloadRequestTarget& target : targets) {
        NullOr<bool> cached;
        if (target.IsDynamic()) {
            // A dynamic download is here when the cache holds a file under any of its hashes.
            bool found = false;
            for (std::size_t i = 0; i < target.GetHashes().size(); ++i)
                found = found || present[next + i];
            next += target.GetHashes().size();
            if (found)
                cached = true;
        }
        if (Decide(target, std::move(cached)))
            available.push_back(&target);
    }
    RecordUnlessKnown(available);
}

void DownloadRequestProcessor::Process(const DownloadRequestTarget& target)
{
    if (Decide(target, NullOr<bool>()))
        RecordUnlessKnown({&target});
}

bool DownloadRequestProcessor::Decide(const DownloadRequestTarget& target, NullOr<bool> cached)
{
    if (m_logging)
        LogStreamHandler(U8("performance"), U8("")) << "Processing download request: {"
                                                    << DownloadRequestTargetToText(target) << "}";
    try {
        bool noSpace = false;
        // Not found in the cache a moment ago is looked up again with the state: the no-space flag needs it.
        if (!cached.IsNull() || m_availability.IsDownloadAvailable(target, m_state(), m_cache, noSpace)) {
            m_responses.emplace_back(target, DownloadResponse::Available);
            return true;
        }
        m_responses.emplace_back(target, noSpace ? DownloadResponse::ActiveDownloadsNoSpace
                                                 : DownloadResponse::InProcess);
        m_upstream.push_back(target);
    } catch (...) {
        LogFailure();
    }
    return false;
}

void DownloadRequestProcessor::RecordUnlessKnown(const std::vector<const DownloadRequestTarget*>& available)
{
    if (available.empty())
        return;
    std::vector<bool> known;
    try {
        known = m_state().HasStatuses(available);
    } catch (...) {
        // Asked one at a time again, so that a failure costs only its own target its record.
        for (const DownloadRequestTarget* target : available) {
            try {
                if (!m_state().HasStatus(*target))
                    m_record.push_back(*target);
            } catch (...) {
                LogFailure();
            }
        }
        return;
    }
    for (std::size_t i = 0; i < available.size(); ++i)
        if (!known[i])
            m_record.push_back(*available[i]);
}

void DownloadRequestProcessor::LogFailure()
{
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << "Unexpected exception while processing download request: "
                                                 << MakeDiagnosticMessage();
}

DownloadRequestPlugIn::DownloadRequestPlugIn(const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                             ServiceDownloadManager& manager)
    : HTTPPlugIn(U8("DownloadRequest"), ThreadPerRequest), m_settings(settings), m_cache(cache), m_manager(manager)
{
    AddPath(U8("cgi-bin/DownloadRequest"));
}

void DownloadRequestPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    if (!(channel->Parameters()->method == HTTPMethod::POST)) {
        Answer(*channel, 405, U8("Only HTTP POSTs are allowed."));
        return;
    }
    try {
        ProcessRequest(*channel);
    } catch (...) {
        // SQLite and file errors name paths and statements: they go to the log, not to the client.
        channel->LogError(U8("DownloadRequestPlugIn: "), MakeDiagnosticMessage().Ref());
        if (!channel->ResponseStarted())
            Answer(*channel, 500, View(cFailureBody));
    }
}

std::unique_ptr<DownloadState> DownloadRequestPlugIn::TakeState()
{
    {
        std::lock_guard<std::mutex> lock(m_idleMutex);
        if (!m_idle.empty()) {
            std::unique_ptr<DownloadState> state = std::move(m_idle.back());
            m_idle.pop_back();
            return state;
        }
    }
    m_opened.fetch_add(1, std::memory_order_relaxed);
    return std::make_unique<DownloadState>(m_settings);
}

void DownloadRequestPlugIn::GiveBack(std::unique_ptr<DownloadState> state)
{
    // As many as there may be request threads: a connection closed here is opened again by the next crowd,
    // and an open sets the journal mode, which waits (without a bound) while a work pass writes the file.
    std::lock_guard<std::mutex> lock(m_idleMutex);
    if (m_idle.size() < ThreadLimit()) m_idle.push_back(std::move(state));
}

std::size_t DownloadRequestPlugIn::IdleStateCount() const
{
    std::lock_guard<std::mutex> lock(m_idleMutex);
    return m_idle.size();
}

void DownloadRequestPlugIn::ProcessRequest(HTTPPlugInInterface& channel)
{
    // Taken when a target first needs it: a post about cached files whose rows are known needs none.
    std::unique_ptr<DownloadState> state;
    DownloadRequestProcessor processor(
        [&]() -> DownloadState& {
            if (!state)
                state = TakeState();
            return *state;
        },
        m_cache, m_manager.Availability());
    const std::vector<DownloadRequestTarget> targets = ReadDownloadRequest(channel);
    processor.ProcessAll(targets);
    m_manager.QueueUpstreamRequests(processor.Upstream());
    m_manager.QueueDownloads(processor.Record(), DownloadWhen::Normal);
    // The body moves into the answer: a hundred targets' lines are not copied twice more on their way out.
    HTTPResponse answer = PlainTextHTTPResponse(200, U8(""));
    answer.body = DownloadResponseBody(processor.Responses());
    if (state)
        GiveBack(std::move(state));
    StartReceiveAndEnd(channel.Response(), answer);
}
