#include "http/server/HTTPPlugIn.h"

#include <functional>
#include <string>

#include "formats/URLInfo.h"
#include "http/server/CGIUtility.h"
#include "http/server/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/WritingHTTPConnectionPool.h"
#include "logging/LogManager.h"
#include "logging/MakeDiagnosticMessage.h"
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
    explicit Admission(HTTPPlugIn& plugIn) : m_plugIn(plugIn) {}
    void Release()
    {
        if (!m_released.exchange(true)) m_plugIn.DecrementThreadCount();
    }

private:
    HTTPPlugIn& m_plugIn;
    std::atomic<bool> m_released{false};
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

bool HTTPPlugIn::TryIncrementThreadCount()
{
    ExclusivePointer<uint32_t> count = m_runningThreads.Acquire();
    if (*count >= m_threadLimit) {
        if (IsLogging(U8("critical")))
            Critical("Server could be busy. The HTTP threads limit of " + std::to_string(m_threadLimit) +
                     " for the internal '" + Text(Name()) + "' service has been reached. ");
        return false;
    }
    ++*count;
    return true;
}

void HTTPPlugIn::DecrementThreadCount()
{
    ExclusivePointer<uint32_t> count = m_runningThreads.Acquire();
    if (*count > 0) --*count;
}

void HTTPPlugIn::ProcessRequest(const HTTPRequestPtr& request, WritingHTTPConnectionPool& pool,
                                const std::atomic<bool>& stopFlag, const HTTPServerConfiguration& configuration,
                                ThreadGroup& requestThreads)
{
    if (m_threadingModel == ServerThread) {
        RunPlugIn(request, stopFlag, configuration);
        return;
    }
    if (!TryIncrementThreadCount()) {
        pool.SendResponse(request, PlainTextHTTPResponse(503, U8("Server too busy")));
        return;
    }
    try {
        HTTPRequestPtr shared = request;
        const std::atomic<bool>* stop = &stopFlag;
        const HTTPServerConfiguration* settings = &configuration;
        // The thread's share moves into RunPlugInThread, which hands it back; no copy stays in the thread's body.
        CreateThread(requestThreads, [this, shared, stop, settings]() mutable {
            RunPlugInThread(std::move(shared), *stop, *settings);
        });
    } catch (...) {
        DecrementThreadCount();
        const std::string message = Text(MakeDiagnosticMessage().Ref());
        try {
            pool.SendResponse(request, ErrorHTTPResponse(503));
            Critical("Failed to create plugin thread for client " + HTTPText::AddressText(request->clientAddress) +
                     ": " + message);
        } catch (...) {
        }
    }
}

void HTTPPlugIn::RunPlugInThread(HTTPRequestPtr request, const std::atomic<bool>& stopFlag,
                                 const HTTPServerConfiguration& configuration)
{
    // Shared with the channel, which may outlive this body.
    const auto admission = std::make_shared<Admission>(*this);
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
    HandBackRequest(request);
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
