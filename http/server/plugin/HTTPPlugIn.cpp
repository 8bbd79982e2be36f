#include "http/server/plugin/HTTPPlugIn.h"

#include <cxxabi.h>

#include <algorithm>
#include <functional>
#include <string>

#include "formats/URLInfo.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/CollectedBody.h"
#include "http/server/plugin/PlugInAnswers.h"
#include "logging/LogManager.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/Callable.h"
#include "platform/FileChangeWatch.h"
#include "platform/ThreadGroup.h"
#include "platform/ThreadName.h"
#include "settings/ConfigurationNumber.h"
#include "settings/RegistrySimulator.h"

namespace {

std::string Text(const UStringRef<UTF8>& text)
{
    return HTTPText::Std(text);
}

void Critical(const std::string& line)
{
    if (HTTPServerLogger::s_logger) HTTPServerLogger::s_logger->Critical(HTTPText::Ref(line));
}

void Debug(const std::string& line)
{
    if (HTTPServerLogger::s_logger) HTTPServerLogger::s_logger->Debug(HTTPText::Ref(line));
}

std::string SanitizedURLText(const URL& url)
{
    return Text(CGIUtility::SanitizeURL(url).UTextWithFragment());
}

// A request's place under its plug-in's thread limit, given back once: when the request's channel has
// finished the exchange (so that the client's next request, on this connection or another, finds it free
// though the plug-in may still be busy after its answer), or when the thread's body ends without that.
class Admission {
public:
    Admission(HTTPPlugIn& plugIn, const IPAddressUnified& client) : m_plugIn(plugIn), m_client(client) {}
    void Release()
    {
        if (!m_released.exchange(true)) m_plugIn.DecrementThreadCount(m_client);
    }

private:
    HTTPPlugIn& m_plugIn;
    const IPAddressUnified m_client;
    std::atomic<bool> m_released{false};
};

}  // namespace

// A request's place among those whose bodies still come as their threads read them, given back once.
class StreamingBodySlot {
public:
    StreamingBodySlot() = default;
    StreamingBodySlot(const StreamingBodySlot&) = delete;
    StreamingBodySlot& operator=(const StreamingBodySlot&) = delete;
    ~StreamingBodySlot() { Release(); }
    // False, with a critical line the first time in a row, when the plug-in's streaming bodies are at their limit.
    bool TryTake(HTTPPlugIn& plugIn)
    {
        const uint32_t limit = HTTPPlugIn::StreamingBodyLimit(plugIn.ThreadLimit());
        uint32_t count = plugIn.m_streaming.load(std::memory_order_relaxed);
        do {
            if (count >= limit) {
                if (!plugIn.m_streamingRefusalLogged.exchange(true) && IsLogging(U8("critical")))
                    Critical("Server could be busy. Requests whose bodies are still coming hold " +
                             std::to_string(count) + " of the " + std::to_string(plugIn.ThreadLimit()) +
                             " HTTP threads of the internal '" + Text(plugIn.Name()) +
                             "' service, all but those kept for whole requests. ");
                return false;
            }
        } while (!plugIn.m_streaming.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
        m_plugIn = &plugIn;
        return true;
    }
    void Release()
    {
        if (!m_plugIn) return;
        if (m_plugIn->m_streaming.fetch_sub(1, std::memory_order_relaxed) <=
            HTTPPlugIn::StreamingBodyLimit(m_plugIn->ThreadLimit()))
            m_plugIn->m_streamingRefusalLogged.store(false, std::memory_order_relaxed);
        m_plugIn = nullptr;
    }
    StreamingBodySlot& operator=(StreamingBodySlot&& other) noexcept
    {
        Release();
        m_plugIn = other.m_plugIn;
        other.m_plugIn = nullptr;
        return *this;
    }

private:
    HTTPPlugIn* m_plugIn = nullptr;
};

namespace {

// Whether the request's body has bytes still to come from the connection for its thread to read.
bool BodyStillComing(const HTTPRequestParameters& request)
{
    if (request.collectedBody) return false;
    try {
        return ContentLength(request.headers) > request.remainingData.Left();
    } catch (...) {
        // The plug-in meets the unreadable length, and refuses it, at once.
        return false;
    }
}

// A request thread's body: the plug-in's run of one request, with the thread's hold on the connection, taken on
// the loop while the loop's holds it too (a body that never runs lets go of it as it goes). One object, so that a
// dispatch allocates only it and its count.
class RequestThreadBody : public Callable {
public:
    RequestThreadBody(HTTPPlugIn& plugIn, const HTTPRequestPtr& request, const std::atomic<bool>& stopFlag,
                      const HTTPServerConfiguration& configuration, StreamingBodySlot& streaming)
        : m_plugIn(plugIn), m_request(request), m_hold(request), m_stopFlag(stopFlag), m_configuration(configuration),
          m_askedAt(FileChangeWatch::Moment())
    {
        m_streaming = std::move(streaming);
    }

    void operator()() override
    {
        // A failure ends only this run, not the thread; the hold and the admission go as it unwinds.
        // The request was read before the dispatch: the file watch's poll of another request dispatched since
        // sees every change made before this one was sent, so the requests the loop hands on together share it.
        const FileChangeWatch::SharedPolls sharedPolls(m_askedAt);
        try {
            m_plugIn.RunPlugInThread(std::move(m_request), std::move(m_hold), m_stopFlag, m_configuration);
        } catch (abi::__forced_unwind&) {
            m_streaming.Release();
            throw;
        } catch (...) {
        }
        m_streaming.Release();
    }

private:
    HTTPPlugIn& m_plugIn;
    HTTPRequestPtr m_request;
    RequestHold m_hold;
    const std::atomic<bool>& m_stopFlag;
    const HTTPServerConfiguration& m_configuration;
    const int64_t m_askedAt;
    StreamingBodySlot m_streaming;
};

class AdmissionRelease {
public:
    explicit AdmissionRelease(std::shared_ptr<Admission> admission) : m_admission(std::move(admission)) {}
    ~AdmissionRelease() { m_admission->Release(); }
    AdmissionRelease(const AdmissionRelease&) = delete;
    AdmissionRelease& operator=(const AdmissionRelease&) = delete;

private:
    std::shared_ptr<Admission> m_admission;
};

}  // namespace

HTTPPlugIn::HTTPPlugIn(const UStringRef<UTF8>& name, ThreadingModel model)
    : m_threadLimit(ConfigurationNumber(cConfigurationClient, U8("HTTPServer"), U8("ThreadLimit"), name,
                                        cDefaultThreadLimit)
                        .value),
      m_threadingModel(model)
{
    m_paths.emplace_back(name);
}

HTTPPlugIn::~HTTPPlugIn() = default;

void HTTPPlugIn::AddPath(const UStringRef<UTF8>& path)
{
    m_paths.emplace_back(path);
}

uint32_t HTTPPlugIn::StreamingBodyLimit(uint32_t threadLimit)
{
    return threadLimit - threadLimit / 4;
}

bool HTTPPlugIn::TryIncrementThreadCount() { return m_share.TryAdmit(m_threadLimit, Name()); }

void HTTPPlugIn::DecrementThreadCount() { m_share.Release(); }

bool HTTPPlugIn::TryIncrementThreadCount(const IPAddressUnified& client, uint32_t perAddress,
                                         ChildRelayAddresses* childRelays)
{
    PlugInThreadShare::Terms terms;
    terms.limit = m_threadLimit;
    terms.perAddress = perAddress;
    terms.childRelays = childRelays;
    return m_share.TryAdmit(client, terms, Name());
}

void HTTPPlugIn::DecrementThreadCount(const IPAddressUnified& client) { m_share.Release(client); }

void HTTPPlugIn::ProcessRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                                const std::atomic<bool>& stopFlag, const HTTPServerConfiguration& configuration,
                                ThreadGroup& requestThreads)
{
    if (m_threadingModel == ServerThread) {
        RunPlugIn(request, stopFlag, configuration);
        return;
    }
    // A body still to come keeps its thread as long as it trickles: such requests leave a reserve of threads.
    StreamingBodySlot streaming;
    if (BodyStillComing(*request) && !streaming.TryTake(*this)) {
        answers.Answer(request, PlainTextHTTPResponse(503, U8("Server too busy")));
        return;
    }
    // Behind a trusted proxy the client is the one it names; otherwise the peer.
    const IPAddressUnified client = GetForwardedOrClientIPAddress(*request);
    if (!TryIncrementThreadCount(client, ThreadsPerAddress(m_threadLimit, configuration.MaxThreadSharePerAddress),
                                 configuration.ChildRelays)) {
        answers.Answer(request, PlainTextHTTPResponse(503, U8("Server too busy")));
        return;
    }
    try {
        // Costs nothing unless a thread has ended since the last reap.
        requestThreads.ReapFinishedThreads();
        requestThreads.CreateThread(
            std::unique_ptr<Callable>(new RequestThreadBody(*this, request, stopFlag, configuration, streaming)));
    } catch (...) {
        DecrementThreadCount(client);
        const std::string message = Text(MakeDiagnosticMessage().Ref());
        try {
            answers.Answer(request, ErrorHTTPResponse(503));
            Critical("Failed to create plugin thread for client " + HTTPText::AddressText(request->clientAddress) +
                     ": " + message);
        } catch (...) {
        }
    }
}

void HTTPPlugIn::RunPlugInThread(HTTPRequestPtr request, RequestHold hold, const std::atomic<bool>& stopFlag,
                                 const HTTPServerConfiguration& configuration)
{
    // Shared with the channel, which may outlive this body.
    const auto admission = std::make_shared<Admission>(*this, GetForwardedOrClientIPAddress(*request));
    AdmissionRelease release(admission);
    try {
        const URLInfo info(request->url);
        if (info.HasPath()) {
            // The path as written, from its first character up to the query.
            const std::string path = Text(info.Path().UText());
            SetThreadName(path.c_str());
        }
    } catch (...) {
        // A URL that cannot be scanned keeps the thread's name; the plug-in still answers.
    }
    RunPlugIn(request, stopFlag, configuration, [admission] { admission->Release(); });
    // The connection goes back to the loop; a copy of the pointer that the plug-in kept holds only the object.
    request.reset();
    hold.Release();
}

void HTTPPlugIn::RunPlugIn(const HTTPRequestPtr& request, const std::atomic<bool>& stopFlag,
                           const HTTPServerConfiguration& configuration, std::function<void()> finished)
{
    // Every plug-in reads its settings through the store: one examination of the settings files per request,
    // not one per setting.
    const SettingsReadScope settingsRead;
    try {
        try {
            std::unique_ptr<HTTPPlugInInterface> channel(new HTTPPlugInInterface(request, stopFlag, configuration));
            channel->WhenFinished(std::move(finished));
            if (IsLogging(U8("debug")))
                Debug("Running plugin " + SanitizedURLText(request->url) + " with client " +
                      HTTPText::AddressText(request->clientAddress));
            Run(std::move(channel));
        } catch (const HTTPPlugInAbortException&) {
            if (IsLogging(U8("debug")))
                Debug("HTTPPlugInAbortException in plugin " + Text(Name()) + " with client " +
                      HTTPText::AddressText(request->clientAddress));
            request->connection.Reset();
        } catch (...) {
            Critical("Uncaught exception in plugin " + Text(Name()) + " with client " +
                     HTTPText::AddressText(request->clientAddress) + ": " + Text(MakeDiagnosticMessage().Ref()));
            request->connection.Reset();
        }
    } catch (...) {
        // Logging itself failed; the connection must still not be left half-answered.
        request->connection.Reset();
    }
}
