#pragma once

// The plug-in framework: start here.
//
//   http/server/plugin/HTTPPlugIn.h                   HTTPPlugIn, the base of every request handler (this header)
//   http/server/plugin/HTTPPlugInRegistry.h           the path registry that owns the plug-ins and finds one per request
//   http/server/plugin/HTTPPlugInInterface.h          the channel of one request: body, response, time-out, stop flag
//   http/server/plugin/PlugInAnswers.h                what a dispatch on the loop may answer with: an answer, a file
//   http/server/plugin/ClientWriter.h                 the raw-text writer of the CGI-style plug-ins
//   http/server/plugin/HttpHandlerBase.h              the handler an upstream transfer reports to; a raw head's fields
//   http/server/plugin/HttpHandlerResponseReceiver.h  response events into an HttpHandlerBase
//   http/server/cgi/CGIUtility.h                      pair splitting, dates, raw CGI answers, masking of logged URLs
//   http/server/cgi/CGIParameterMgr.h                 the named parameters of a request
//   http/server/plugin/HTTPAccessLog.h                the per-day access log
//
// A plug-in names its paths (the first is its name), says whether its requests run on the server thread
// or on one thread each, and implements Run. ProcessRequest admits a request against the plug-in's thread
// limit (the setting HTTPServer/ThreadLimit/{name}, default 250) and against the share of those threads
// one client address may hold while others want them (HTTPServerConfiguration::MaxThreadSharePerAddress; the
// accounting and the rule are PlugInThreadShare's), starts its thread in the server's ThreadGroup and runs Run there under a guard that logs a failure and closes the connection; the
// admission is given back when the request's channel has finished (its answer written), or on whatever
// other way out of the thread. A request whose body still comes as its thread reads it takes, besides, one of the
// threads slow bodies may hold (StreamingBodyLimit), given back when the thread's body ends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/IPAddressUnified.h"
#include "http/server/HTTPRequestParameters.h"
#include "http/server/plugin/PlugInThreadShare.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class HTTPPlugInInterface;
class HTTPServerConfiguration;
class ThreadGroup;
class PlugInAnswers;

class HTTPPlugIn {
public:
    // A ServerThread plug-in answers on the server loop, so every client waits while it works: it opens no
    // database without a short busy time-out (a lock held elsewhere is answered 503, never waited out) and makes
    // no other wait without a bound. Anything slower belongs to ThreadPerRequest.
    enum ThreadingModel { ServerThread = 0, ThreadPerRequest = 1 };

    static constexpr uint32_t cDefaultThreadLimit = 250;
    static constexpr uint32_t cMinThreadsPerAddress = PlugInThreadShare::cMinThreadsPerAddress;

    HTTPPlugIn(const UStringRef<UTF8>& name, ThreadingModel model);
    HTTPPlugIn(const HTTPPlugIn&) = delete;
    HTTPPlugIn& operator=(const HTTPPlugIn&) = delete;
    virtual ~HTTPPlugIn();

    // Answers one request; the plug-in owns the channel it receives.
    virtual void Run(std::unique_ptr<HTTPPlugInInterface> channel) = 0;
    // Admission and dispatch, on the server thread, after the request policy allowed the request.
    // answers: what a dispatch on the loop may answer with (a refusal here, or a plug-in's own answer).
    virtual void ProcessRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                                const std::atomic<bool>& stopFlag, const HTTPServerConfiguration& configuration,
                                ThreadGroup& requestThreads);
    // Whether the server loop may read the request's body whole before a thread runs it (ThreadPerRequest only):
    // true unless the plug-in decides by the declared length before it reads (it refuses at once what its budget
    // cannot hold), and so reads as the bytes come.
    virtual bool LoopReadsBody(const HTTPRequestParameters&) const { return true; }
    // Read only by the relay's request policy.
    virtual bool RequireValidClientCertificate() const { return true; }
    virtual bool RequireDescendant() const { return true; }
    virtual bool AcceptOnlyHttpsConnections() const { return false; }

    // Appends a relative path (no leading "/"); only before the plug-in is registered.
    void AddPath(const UStringRef<UTF8>& path);
    const std::vector<CopiedUString<UTF8>>& Paths() const { return m_paths; }
    // The first path: the name in log lines and in the thread-limit setting.
    UStringRef<UTF8> Name() const { return m_paths.front().Ref(); }
    ThreadingModel Model() const { return m_threadingModel; }
    uint32_t ThreadLimit() const { return m_threadLimit; }
    uint32_t RunningThreadCount() const { return m_share.Running(); }
    // Of them, those admitted for the client address.
    uint32_t RunningThreadCount(const IPAddressUnified& client) const { return m_share.Running(client); }
    // The share's counts of refusals and admissions.
    const PlugInThreadShare& ThreadShare() const { return m_share; }
    // The most threads of a plug-in with that limit one address may hold, for a share in whole percent.
    static uint32_t ThreadsPerAddress(uint32_t threadLimit, uint32_t sharePercent)
    {
        return PlugInThreadShare::ThreadsPerAddress(threadLimit, sharePercent);
    }

    // False, with a critical line, when the limit is reached.
    bool TryIncrementThreadCount();
    void DecrementThreadCount();
    // As above, and false too when the client already holds perAddress threads and the road is contended (a
    // critical line the first time in a row for that address); an address of childRelays is held to no share
    // (PlugInThreadShare). The admission is given back with the same address.
    bool TryIncrementThreadCount(const IPAddressUnified& client, uint32_t perAddress,
                                 ChildRelayAddresses* childRelays = nullptr);
    void DecrementThreadCount(const IPAddressUnified& client);

    // Requests on threads whose bodies still come from their sockets as the plug-in reads them (bodies the loop
    // did not collect: long ones, or with no spool room), and the most there may be: the thread limit less a
    // reserve (a quarter) that only requests with their bodies whole may take, so that slow bodies never hold
    // every thread. Past it such a request is answered 503.
    uint32_t StreamingBodyCount() const { return m_streaming.load(std::memory_order_relaxed); }
    static uint32_t StreamingBodyLimit(uint32_t threadLimit);

    // The body of a request thread: names the thread after the URL path, runs the plug-in and gives the
    // admission back once the request's channel has finished (the answer written), or else when it ends.
    void RunPlugInThread(HTTPRequestPtr request, RequestHold hold, const std::atomic<bool>& stopFlag,
                         const HTTPServerConfiguration& configuration);
    // Builds the request's channel and runs Run; nothing escapes. finished, when given, is called once the
    // channel has finished the exchange.
    void RunPlugIn(const HTTPRequestPtr& request, const std::atomic<bool>& stopFlag,
                   const HTTPServerConfiguration& configuration, std::function<void()> finished = {});

protected:
    // A derived plug-in may replace the value read from the setting in its own constructor.
    uint32_t m_threadLimit;

private:
    std::vector<CopiedUString<UTF8>> m_paths;
    ThreadingModel m_threadingModel;
    PlugInThreadShare m_share;
    std::atomic<uint32_t> m_streaming{0};
    // A refusal for the streaming limit was logged since the count was last below it.
    std::atomic<bool> m_streamingRefusalLogged{false};

    friend class StreamingBodySlot;
};
