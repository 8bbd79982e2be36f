/*
 * Holds the process-wide state between the parent requester and the parts that depend on the
 * parent: the TLS 1.2 hook, two kept settings, the listeners and the list of roads. A failed road
 * raises a flag through AwaitParentAnswer; the next NoteParentAnswered takes it down and calls the
 * listeners. Each ParentRoad enters itself in the list when made and leaves it when destroyed, and
 * FailingRoads copies the state of those now failing. The last two functions classify the
 * exception being handled.
 */
#include "http/client/RelayUpstreamHooks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "http/client/CurlWrappers.h"
#include "http/client/UnexpectedHTTPResponse.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "settings/ConfigurationNumber.h"
#include "settings/KeptAtGeneration.h"

namespace {

// Stands in whenever no hook is installed, so the pointer is not null and DeploymentRequiresTLS12
// can call it untested.
bool NoRequirement() { return false; }

std::atomic<DeploymentRequiresTLS12Hook> g_requiresTLS12{&NoRequirement};

}  // namespace

DeploymentRequiresTLS12Hook SetDeploymentRequiresTLS12Hook(DeploymentRequiresTLS12Hook hook)
{
    return g_requiresTLS12.exchange(hook != nullptr ? hook : &NoRequirement);
}

bool DeploymentRequiresTLS12() { return g_requiresTLS12.load()(); }

namespace {

// The parent test reads both at every request (the port for a parent on 127.0.0.1): kept while the settings
// store's generation stands.
std::atomic<uint64_t> g_upstreamSettingsReads{0};

}  // namespace

uint32_t GetProxyPortNumber()
{
    static const KeptAtGeneration<uint32_t> kept;
    const uint32_t port = kept.Get([] {
        g_upstreamSettingsReads.fetch_add(1, std::memory_order_relaxed);
        const ConfigurationNumber override(cConfigurationClient, U8("ProxyAgent"), U8("Notifications"),
                                           U8("PortOverride"), 0);
        // Zero counts as not set. With no override and the default HTTP port the result is 52311 +
        // 3 = 52314.
        if (override.value != 0) return override.value;
        const ConfigurationNumber server(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), 52311);
        return server.value + 3;
    });
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "Proxy Notification thread will listen on port " << port;
    return port;
}

CopiedUString<UTF8> ReadLocalClientParentURLText()
{
    static const KeptAtGeneration<CopiedUString<UTF8>> kept;
    return kept.Get([] {
        g_upstreamSettingsReads.fetch_add(1, std::memory_order_relaxed);
        const ConfigurationString parent(cConfigurationClientPrivate, U8("Relay"), U8("Control"), U8("Server1"),
                                         U8(""));
        return CopiedUString<UTF8>(parent.value);
    });
}

uint64_t UpstreamSettingsReads() { return g_upstreamSettingsReads.load(std::memory_order_relaxed); }

namespace {

std::atomic<bool> g_awaitingAnswer{false};

// A static inside a function is built at first use, so a listener added during another file's
// static initialisation still finds it ready.
std::mutex& ListenersMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<ParentAnswerListener*>& Listeners()
{
    static std::vector<ParentAnswerListener*> listeners;
    return listeners;
}

}  // namespace

void AddParentAnswerListener(ParentAnswerListener& listener)
{
    std::lock_guard<std::mutex> hold(ListenersMutex());
    Listeners().push_back(&listener);
}

void RemoveParentAnswerListener(ParentAnswerListener& listener)
{
    // The same mutex is held while listeners are called, which makes the removal wait. It is not
    // recursive, so ParentAnswered must not add or remove a listener itself.
    std::lock_guard<std::mutex> hold(ListenersMutex());
    auto& listeners = Listeners();
    listeners.erase(std::remove(listeners.begin(), listeners.end(), &listener), listeners.end());
}

void AwaitParentAnswer() { g_awaitingAnswer.store(true); }

void NoteParentAnswered()
{
    // The plain load keeps the usual case free of a write to shared memory. When several answers
    // arrive together, the exchange lets one thread through, so the listeners are told once.
    if (!g_awaitingAnswer.load(std::memory_order_relaxed) || !g_awaitingAnswer.exchange(false))
        return;
    // Held across the calls, so that a listener removed meanwhile is not called after its removal.
    std::lock_guard<std::mutex> hold(ListenersMutex());
    for (ParentAnswerListener* listener : Listeners())
        listener->ParentAnswered();
}

namespace {

std::mutex& RoadsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<const ParentRoad*>& Roads()
{
    static std::vector<const ParentRoad*> roads;
    return roads;
}

}  // namespace

ParentRoad::ParentRoad(std::string road) : m_road(std::move(road))
{
    std::lock_guard<std::mutex> hold(RoadsMutex());
    Roads().push_back(this);
}

ParentRoad::~ParentRoad()
{
    std::lock_guard<std::mutex> hold(RoadsMutex());
    auto& roads = Roads();
    roads.erase(std::remove(roads.begin(), roads.end(), this), roads.end());
}

void ParentRoad::FailedSaidElsewhere(const std::string& line, Instant now)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    // The start and the count belong to a run: failures at 10:00 and 10:05 leave the start at
    // 10:00 and the count at 2.
    if (!m_failing) {
        m_failing = true;
        m_since = now;
        m_failures = 0;
    }
    ++m_failures;
    m_last = line;
}

bool ParentRoad::Failed(const std::string& key, const std::string& line, Instant now)
{
    FailedSaidElsewhere(line, now);
    std::string said;
    {
        // Locked anew because FailedSaidElsewhere takes the same non-recursive mutex itself. The
        // block ends before the logging, so a slow log does not hold up the road's other callers.
        std::lock_guard<std::mutex> hold(m_mutex);
        said = m_line.Line(key, line, now);
    }
    if (said.empty()) return false;
    if (IsLogging(U8("critical"))) LogStreamHandler(U8("critical"), U8("")) << said.c_str();
    return true;
}

void ParentRoad::Succeeded()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    // The count and last line may stay: they are not shown while this is false, and the next
    // failure starts them afresh.
    m_failing = false;
    m_line.Reset();
}

std::vector<ParentRoad::Failing> ParentRoad::FailingRoads()
{
    std::vector<Failing> failing;
    std::lock_guard<std::mutex> hold(RoadsMutex());
    for (const ParentRoad* road : Roads()) {
        // The list's mutex is taken before a road's; keep that order, since the reverse elsewhere
        // could deadlock. Holding the list also keeps a road from finishing its destructor while
        // it is read here.
        std::lock_guard<std::mutex> state(road->m_mutex);
        if (road->m_failing) failing.push_back(Failing{road->m_road, road->m_last, road->m_since, road->m_failures});
    }
    return failing;
}

std::string CaughtParentFailureKey()
{
    // The bare throw raises the current exception again to sort it by type. With none being
    // handled it would end the process, so call this from a catch block only.
    try {
        throw;
    } catch (const UnexpectedHTTPResponse& error) {
        return "status " + std::to_string(error.StatusCode());
    } catch (const curl::Error& error) {
        return "curl " + std::to_string(error.Code());
    } catch (...) {
        return std::string();
    }
}

bool CaughtFailureIsNoAnswer()
{
    try {
        throw;
    } catch (const curl::Error& error) {
        // A transfer the caller's own side ended: its receiver refused a write, or a stop aborted it.
        return error.EasyCode() != CURLE_WRITE_ERROR && error.EasyCode() != CURLE_ABORTED_BY_CALLBACK;
    } catch (...) {
        return false;
    }
}
