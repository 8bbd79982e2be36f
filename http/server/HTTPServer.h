#pragma once

// The HTTP server core: start here.
//
//   http/server/HTTPServer.h                 the server loop and dispatch (this header)
//   http/server/HTTPServerConfiguration.h    the settings value and its defaults
//   http/server/Sockets.h, ServerSocket.h    socket wrappers, the poll set, listening and binding
//   http/server/ConnectedSocket.h            one accepted connection
//   http/server/ReadingHTTPConnection.h      reading a request head; HTTPRequestParameters, HTTPRequestError
//   http/server/HTTPHeaders.h                the case-insensitive header map and status-line parsers
//   http/server/HTTPResponse.h               response values and builders; HTTPResponseReceiver.h, the events
//   http/server/WritingHTTPConnectionPool.h  the pool that writes answers and static files, with ranges
//   http/server/WritingHTTPConnection.h      one connection being written, its pacing and keep-alive
//   http/server/AsyncDataReader.h            the byte sources of answers and files
//   http/server/HTTPServerLogger.h           the three log channels (the relay supplies its own)
//   http/server/HTTPPlugInDispatch.h         what the loop needs of the plug-in registry
//   http/server/TransferThrottle.h, HTTPThrottleSettings.h
//                                            what the writing connections need of the download subsystems'
//                                            throttle (installed by them; a static-rate throttle until then)
//
// HTTPServer: the spine of the relay's web server. It owns the listening sockets, the connections whose
// request head is being read, the pool that writes responses, the requests handed on to plug-ins or to the
// pool, and the request threads. Run, on the main thread, polls every socket that can make progress for at
// most 10 ms per pass, accepts, advances the responses being written, reads heads, dispatches complete
// heads and takes back the connections of finished requests (keep-alive), until the stop event is set.
// A request thread that hands its connection back (HandBackRequest) signals the loop's wake-up descriptor,
// polled with the sockets, so a kept-alive connection is read again at once, not at the poll's time-out.
//
// Under load: a ready listener is drained until its backlog is empty; the connection limit is MaxConnections
// or less when the descriptor limit would not hold it; a full table still takes a new client by closing the
// kept-alive connection idle the longest; out of descriptors, the listeners rest for a moment instead of
// being polled in a spin.
//
// Dispatch passes each request through four virtual hooks that the relay's server overrides; an allowed
// request goes to the plug-in of its path (HTTPPlugInDispatch) or is a static file of the web root.
//
// TLS: the constructor builds the context from the configuration (MakeServerSSLContext: UseSSLFlag, or
// mixed mode) and hands it to every accepted connection; SetSSLContext replaces it.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "core/DebuggableException.h"
#include "http/server/HTTPPlugInDispatch.h"
#include "http/server/HTTPRequestParameters.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/ReadingHTTPConnection.h"
#include "http/server/ServerSocket.h"
#include "http/server/ServerWakeUp.h"
#include "http/server/Sockets.h"
#include "http/server/WritingHTTPConnectionPool.h"
#include "platform/Event.h"
#include "platform/ThreadGroup.h"
#include "text/time/TimeMark.h"

class HTTPServerLogger;

enum RequestAllowedErrorCode { TLSRequired = 0, Refused = 1, Allowed = 2 };

class HTTPServerInitalizationError : public NonDumpableDebuggableException {};

class HTTPServer {
public:
    // sockets null: the server binds its own with TryBindWithRetry. Throws HTTPServerInitalizationError
    // when no listening socket is open.
    HTTPServer(const HTTPServerConfiguration& configuration, const HTTPPlugInDispatch& registry,
               UnixPlatform::Event& stopEvent, ServerSocketVector* sockets);
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;
    // Sets the stop event and the stop flag and joins every request thread.
    virtual ~HTTPServer();

    void SetSSLContext(std::shared_ptr<SSL_CTX> context) { m_context = std::move(context); }
    void Run();
    // Ends the loop's current poll; from any thread (after setting the stop event, the loop ends at once).
    void WakeUp() const { m_wakeUp->Signal(); }

    void AddSocketsForSelect(SocketSet& set);
    void PumpSockets(const SocketSet& set);
    void PumpReadingConnections(const SocketSet& set, TimeMark now);
    void PumpWritingConnections(const SocketSet& set, TimeMark now);
    void PumpReadingConnection(ReadingHTTPConnection& connection, TimeMark now, bool readable);
    void ProcessRequest(const HTTPRequestPtr& request);
    void ProcessFileRequest(const HTTPRequestPtr& request);
    // Reaps finished request threads and takes back or frees the finished requests.
    void TakeBackFinishedRequests(TimeMark now);
    uint32_t TotalConnectionCount() const;
    // MaxConnections, lowered when the process may not open that many descriptors and still open files.
    uint32_t EffectiveMaxConnections() const { return m_maxConnections; }
    void CloseWritingConnections() { m_pool.CloseAll(); }
    void LogTLSCiphers();

    const std::atomic<bool>& StopFlag() const { return m_stopFlag; }
    WritingHTTPConnectionPool& Pool() { return m_pool; }
    std::size_t ActiveRequestCount() const { return m_activeRequests.size(); }
    std::size_t ReadingConnectionCount() const { return m_readingConnections.size(); }

protected:
    virtual void OnNewRequest(const HTTPRequestPtr&) {}
    virtual void OnPumpingSockets() {}
    // The longest a pass waits for its sockets when nothing wakes it.
    virtual TimeInterval PollTimeout() const;
    virtual RequestAllowedErrorCode AllowRequest(const HTTPRequestPtr&, HTTPPlugIn*) { return Allowed; }
    // True when the hook answered the request itself; the server then does nothing more with it.
    virtual bool ProcessExternalRequest(const HTTPRequestPtr&, const std::atomic<bool>&, const HTTPServerConfiguration&)
    {
        return false;
    }

    const HTTPServerConfiguration& m_configuration;
    HTTPServerLogger* m_logger;

private:
    void EndConnection(ReadingHTTPConnection& connection);
    void AcceptConnections(const ServerSocket& listener, const SocketSet& set, TimeMark now);
    // Closes the kept-alive connection idle the longest whose next request is not arriving in this pass;
    // false when there is none. Without a set: any idle kept-alive connection counts.
    bool CloseIdleKeptAliveConnection(const SocketSet& set);
    bool HasIdleKeptAliveConnection(const SocketSet* set) const;

    const HTTPPlugInDispatch& m_registry;
    UnixPlatform::Event& m_stopEvent;
    // Written by the server thread, read by request threads.
    std::atomic<bool> m_stopFlag{false};
    std::shared_ptr<SSL_CTX> m_context;
    std::list<std::unique_ptr<ReadingHTTPConnection>> m_readingConnections;
    WritingHTTPConnectionPool m_pool;
    std::shared_ptr<const ServerWakeUp> m_wakeUp;
    std::list<HTTPRequestPtr> m_activeRequests;
    ServerSocketVector m_ownSockets;
    ServerSocketVector* m_sockets;
    // A keep-alive client sends request after request: a thread that answered one answers the next.
    ThreadGroup m_requestThreads{ThreadGroup::ReuseIdleThreads};
    uint32_t m_maxConnections;
    // Out of descriptors: the listeners leave the poll set until then, or the loop would spin on them.
    TimeMark m_acceptResumes;
    bool m_acceptPaused = false;
    // Bytes are waiting inside the process (TLS records already decrypted, pipelined requests): the next
    // poll must not wait.
    bool m_workWithoutPoll = false;
};
