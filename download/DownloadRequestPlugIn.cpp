#include "download/DownloadRequestPlugIn.h"

#include <string>
#include <string_view>

#include "download/DownloadRequestText.h"
#include "download/KnownDownloadRows.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPResponseReceiver.h"
#include "http/server/HTTPText.h"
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
    PostedTargets posted;
    for (const DownloadRequestTarget& target : targets)
        posted.Add(target);
    ProcessAll(posted);
}

void DownloadRequestProcessor::ProcessAll(const PostedTargets& targets)
{
    const std::size_t count = targets.Size();
    m_answered.assign(count, false);
    m_settled.assign(count, false);
    if (count == 0)
        return;
    // The dynamic targets' hashes, in order: the post's own list when every target is dynamic.
    bool allDynamic = true;
    for (std::size_t i = 0; i < count && allDynamic; ++i)
        allDynamic = targets.IsDynamic(i);
    std::vector<bool> present;
    std::vector<bool> watched;
    if (allDynamic) {
        const std::vector<OpenSSLHashValue>& hashes = targets.AllHashes();
        present = m_cache.HasFiles(hashes.data(), hashes.data() + hashes.size(), watched);
    } else {
        std::vector<OpenSSLHashValue> hashes;
        for (std::size_t i = 0; i < count; ++i)
            if (targets.IsDynamic(i))
                hashes.insert(hashes.end(), targets.HashesBegin(i), targets.HashesEnd(i));
        present = m_cache.HasFiles(hashes.data(), hashes.data() + hashes.size(), watched);
    }
    m_responses.reserve(m_responses.size() + count);
    std::vector<bool> inFolder(count, false);
    std::vector<uint32_t> available;
    available.reserve(count);
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        bool cached = false;
        if (targets.IsDynamic(i)) {
            // A dynamic download is here when the cache holds a file under any of its hashes.
            for (std::size_t h = 0; h < targets.HashCount(i); ++h) {
                cached = cached || present[next + h];
                inFolder[i] = inFolder[i] || (present[next + h] && watched[next + h]);
            }
            next += targets.HashCount(i);
        }
        const std::size_t responses = m_responses.size();
        if (Decide(targets, i, cached))
            available.push_back(static_cast<uint32_t>(i));
        m_answered[i] = m_responses.size() != responses;
    }
    const std::vector<bool> known = RecordUnlessKnown(targets, available);
    for (std::size_t k = 0; k < known.size(); ++k)
        m_settled[available[k]] = known[k] && inFolder[available[k]] && !m_logging;
}

void DownloadRequestProcessor::Process(const DownloadRequestTarget& target)
{
    PostedTargets one;
    one.Add(target);
    ProcessAll(one);
}

bool DownloadRequestProcessor::Decide(const PostedTargets& targets, std::size_t i, bool cached)
{
    if (m_logging)
        LogStreamHandler(U8("performance"), U8("")) << "Processing download request: {"
                                                    << DownloadRequestTargetToText(targets.Target(i)) << "}";
    try {
        if (cached) {
            // The response a DownloadResponse made of the target has: its first hash (a dynamic one has one).
            m_responses.emplace_back(NullOr<ActionID>(targets.Action(i)), targets.Index(i),
                                     NullOr<OpenSSLHashValue>(*targets.HashesBegin(i)), DownloadResponse::Available);
            return true;
        }
        DownloadRequestTarget target = targets.Target(i);
        bool noSpace = false;
        // Not found in the cache a moment ago is looked up again with the state: the no-space flag needs it.
        if (m_availability.IsDownloadAvailable(target, m_state(), m_cache, noSpace)) {
            m_responses.emplace_back(target, DownloadResponse::Available);
            return true;
        }
        m_responses.emplace_back(target, noSpace ? DownloadResponse::ActiveDownloadsNoSpace
                                                 : DownloadResponse::InProcess);
        m_upstream.push_back(std::move(target));
    } catch (...) {
        LogFailure();
    }
    return false;
}

std::vector<bool> DownloadRequestProcessor::RecordUnlessKnown(const PostedTargets& targets,
                                                             const std::vector<uint32_t>& available)
{
    if (available.empty())
        return {};
    std::vector<bool> known;
    try {
        known = m_state().HasStatuses(targets, available);
    } catch (...) {
        // Asked one at a time again, so that a failure costs only its own target its record.
        for (const uint32_t i : available) {
            try {
                DownloadRequestTarget target = targets.Target(i);
                if (!m_state().HasStatus(target))
                    m_record.push_back(std::move(target));
            } catch (...) {
                LogFailure();
            }
        }
        return {};
    }
    for (std::size_t k = 0; k < available.size(); ++k)
        if (!known[k])
            m_record.push_back(targets.Target(available[k]));
    return known;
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

bool DownloadRequestPlugIn::StampNow(DownloadState& state, AnsweredTargetLines::Stamp& stamp) const
{
    // The rows' generation with the cache's turns, all before any answer they stamp is looked for.
    stamp.rows = KnownDownloadRows::The().Generation();
    stamp.file = state.KnownRowsFile();
    return m_cache.PresenceTurns(stamp.index, stamp.folder);
}

void DownloadRequestPlugIn::ProcessRequest(HTTPPlugInInterface& channel)
{
    // Taken first for the stamp below; while each target is logged, only when a target first needs it.
    std::unique_ptr<DownloadState> state;
    DownloadRequestProcessor processor(
        [&]() -> DownloadState& {
            if (!state)
                state = TakeState();
            return *state;
        },
        m_cache, m_manager.Availability());
    // Lines answered before under the same stamp are answered so again; the others are read as targets. A
    // state that cannot be had now leaves every line to be read (and its failure to each target, as before).
    AnsweredTargetLines::Stamp stamp;
    bool remember = false;
    if (!processor.Logging()) {
        try {
            state = TakeState();
            remember = StampNow(*state, stamp);
        } catch (...) {
            remember = false;
        }
    }
    // The body's lines in order: an answer remembered (its end in answers) or the next target read (npos).
    constexpr std::size_t cRead = std::string::npos;
    std::string answers;
    std::vector<std::size_t> order;
    // The lines read as targets, for remembering their answers.
    std::string readLines;
    std::vector<std::size_t> readEnds;
    PostedTargets targets;
    if (remember) {
        // Room for a hundred-target post's answers and order at once, rather than grown append by append.
        answers.reserve(8192);
        order.reserve(128);
        ReadDownloadRequest(channel, targets, [&](const UStringRef<UTF8>& line) {
            const std::string_view text = HTTPText::View(line);
            if (m_lines.Find(text, stamp, answers)) {
                order.push_back(answers.size());
                return true;
            }
            order.push_back(cRead);
            readLines.append(text);
            readEnds.push_back(readLines.size());
            return false;
        });
    } else {
        ReadDownloadRequest(channel, targets);
    }
    processor.ProcessAll(targets);
    m_manager.QueueUpstreamRequests(processor.Upstream());
    m_manager.QueueDownloads(processor.Record(), DownloadWhen::Normal);
    // The body moves into the answer: a hundred targets' lines are not copied twice more on their way out.
    HTTPResponse answer = PlainTextHTTPResponse(200, U8(""));
    if (!remember) {
        answer.body = DownloadResponseBody(processor.Responses());
    } else {
        std::string& body = answer.body;
        body.reserve(2 + order.size() * 96);
        body += "0\n";
        const std::vector<DownloadResponse>& responses = processor.Responses();
        std::size_t remembered = 0;  // where the next remembered answer begins
        std::size_t target = 0;
        std::size_t response = 0;
        for (const std::size_t end : order) {
            if (end != cRead) {
                body.append(answers, remembered, end - remembered);
                remembered = end;
            } else {
                const std::size_t t = target++;
                // A target whose decision failed has no line, as in DownloadResponseBody.
                if (!processor.Answered()[t])
                    continue;
                const std::size_t at = body.size();
                AppendDownloadResponseLine(body, responses[response++]);
                if (processor.Settled()[t]) {
                    const std::size_t from = t == 0 ? 0 : readEnds[t - 1];
                    m_lines.Add(std::string_view(readLines).substr(from, readEnds[t] - from),
                                std::string_view(body).substr(at), stamp);
                }
            }
            body += '\n';
        }
    }
    if (state)
        GiveBack(std::move(state));
    StartReceiveAndEnd(channel.Response(), answer);
}
