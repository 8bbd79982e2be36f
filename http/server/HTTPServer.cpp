#include "http/server/HTTPServer.h"

#include <errno.h>
#include <sys/resource.h>

#include "formats/URLInfo.h"
#include "http/server/AllTLSCiphers.h"
#include "http/server/CGIUtility.h"
#include "http/server/HTTPAccessLog.h"
#include "http/server/HTTPRequestError.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/SSLSession.h"
#include "http/server/ServerSSLContext.h"
#include "logging/MakeDiagnosticMessage.h"
#include "settings/RegistrySimulator.h"

namespace {

class NoPlugIns : public HTTPPlugInDispatch {
public:
    HTTPPlugIn* Lookup(const URLPath&) const override { return nullptr; }
    void ProcessRequest(HTTPPlugIn&, const HTTPRequestPtr&, WritingHTTPConnectionPool&, const std::atomic<bool>&,
                        const HTTPServerConfiguration&, ThreadGroup&) const override
    {
    }
};

const TimeInterval cPollTimeout(10000);
const TimeInterval cBusyWait(100000);
const TimeInterval cAcceptBackOff(250000);

// Every counted connection may hold a file besides its socket, and the process needs descriptors of its
// own (logs, settings, plug-ins' files): the limit leaves a quarter of the descriptors and some more free.
uint32_t DescriptorBoundConnections(uint32_t configured)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return configured;
    const uint64_t descriptors = limit.rlim_cur;
    const uint64_t reserve = 64 + descriptors / 4;
    const uint64_t bound = descriptors > reserve + 1 ? descriptors - reserve : 1;
    return bound < configured ? static_cast<uint32_t>(bound) : configured;
}

// Accept failures that say the process or the system has no descriptor (or memory) left for now.
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

std::string Diagnostic() { return HTTPText::Std(MakeDiagnosticMessage().Ref()); }

}  // namespace

const HTTPPlugInDispatch& HTTPPlugInDispatch::None()
{
    static const NoPlugIns none;
    return none;
}

HTTPServer::HTTPServer(const HTTPServerConfiguration& configuration, const HTTPPlugInDispatch& registry,
                       UnixPlatform::Event& stopEvent, ServerSocketVector* sockets)
    : m_configuration(configuration),
      m_logger(HTTPServerLogger::s_logger),
      m_registry(registry),
      m_stopEvent(stopEvent),
      m_pool(configuration),
      m_wakeUp(std::make_shared<ServerWakeUp>()),
      m_sockets(sockets ? sockets : &m_ownSockets)
{
    if (!sockets) TryBindWithRetry(configuration, stopEvent, &m_ownSockets);
    if (m_sockets->empty()) throw HTTPServerInitalizationError();
    m_context = MakeServerSSLContext(configuration, *m_logger);
    m_maxConnections = DescriptorBoundConnections(configuration.MaxConnections);
    if (m_maxConnections < configuration.MaxConnections)
        m_logger->Debug(HTTPText::Ref("MaxConnections lowered to " + std::to_string(m_maxConnections) +
                                      " by the process's descriptor limit"));
}

HTTPServer::~HTTPServer()
{
    m_stopEvent.SetEvent();
    m_stopFlag = true;
    m_requestThreads.JoinAll();
}

void HTTPServer::LogTLSCiphers()
{
    if (!m_context) return;
    std::string ciphers;
    for (const auto& name : GetAllTLSCiphers(m_context.get())) {
        if (!ciphers.empty()) ciphers += ' ';
        ciphers += HTTPText::Std(name);
    }
    const std::string port = std::to_string(m_configuration.PortNumber);
    const std::string addresses = HTTPText::Std(m_configuration.BindAddressList.Ref());
    if (!addresses.empty())
        m_logger->Debug(HTTPText::Ref("HTTPS server bound to " + addresses + " on port " + port +
                                      " uses the following TLS ciphers: " + ciphers));
    else
        m_logger->Debug(HTTPText::Ref("HTTPS server on port " + port + " uses the following TLS ciphers: " + ciphers));
}

TimeInterval HTTPServer::PollTimeout() const { return cPollTimeout; }

uint32_t HTTPServer::TotalConnectionCount() const
{
    return static_cast<uint32_t>(m_readingConnections.size() + m_activeRequests.size());
}

void HTTPServer::Run()
{
    LogTLSCiphers();
    uint32_t busyCount = 0;
    if (!UnixPlatform::WaitForSingleEvent(m_stopEvent, TimeInterval(0))) {
        for (;;) {
            // Never empty: the wake-up descriptor is always in the set, so that with every counted connection
            // on a request thread the finished ones still come back (or the server stalls at MaxConnections).
            SocketSet set;
            AddSocketsForSelect(set);
            try {
                set.Select(m_workWithoutPoll ? TimeInterval(0) : PollTimeout());
                PumpSockets(set);
                busyCount = 0;
            } catch (const SocketBusyError&) {
                if (busyCount == 0)
                    m_logger->Debug(U8("SocketBusyError encountered, retrying for up to 30 seconds."));
                const uint32_t before = busyCount++;
                if (before > 300) {
                    m_logger->Critical(U8("SocketBusyError persisted for 30 seconds, exiting."));
                    throw;
                }
                UnixPlatform::WaitForSingleEvent(m_stopEvent, cBusyWait);
            }
            if (UnixPlatform::WaitForSingleEvent(m_stopEvent, TimeInterval(0))) break;
        }
    }
    m_stopFlag = true;
}

void HTTPServer::AddSocketsForSelect(SocketSet& set)
{
    if (m_acceptPaused && TimeMark::Now() >= m_acceptResumes) m_acceptPaused = false;
    // A full table still takes new clients while a kept-alive connection sits idle: it gives way.
    if (!m_acceptPaused && (TotalConnectionCount() < m_maxConnections || HasIdleKeptAliveConnection(nullptr)))
        for (const auto& s : *m_sockets) set.AddReadSocket(s->Descriptor());
    set.AddReadSocket(m_wakeUp->Descriptor());
    m_workWithoutPoll = false;
    for (const auto& c : m_readingConnections) {
        set.AddReadSocket(c->Request().connection.Descriptor());
        if (c->HasStartingData() || c->Request().connection.IsSSLPending()) m_workWithoutPoll = true;
    }
    m_pool.AddSocketsForSelect(set);
}

bool HTTPServer::HasIdleKeptAliveConnection(const SocketSet* set) const
{
    for (const auto& c : m_readingConnections)
        if (c->IsIdleKeptAlive() && !(set && set->ReadyForRead(c->Request().connection.Descriptor()))) return true;
    return false;
}

bool HTTPServer::CloseIdleKeptAliveConnection(const SocketSet& set)
{
    // Taken-back connections are appended: the first idle one has waited longest.
    for (auto i = m_readingConnections.begin(); i != m_readingConnections.end(); ++i) {
        if (!(*i)->IsIdleKeptAlive() || set.ReadyForRead((*i)->Request().connection.Descriptor())) continue;
        (*i)->Close();
        m_readingConnections.erase(i);
        return true;
    }
    return false;
}

void HTTPServer::AcceptConnections(const ServerSocket& listener, const SocketSet& set, TimeMark now)
{
    // Until the backlog is empty: one accept per pass leaves a burst of clients waiting on SYN retransmits.
    for (;;) {
        const bool full = TotalConnectionCount() >= m_maxConnections;
        if (full && !HasIdleKeptAliveConnection(&set)) return;
        try {
            ConnectedSocket accepted;
            if (!listener.TryAccept(m_context, accepted)) return;
            if (full) CloseIdleKeptAliveConnection(set);
            m_readingConnections.push_back(std::make_unique<ReadingHTTPConnection>(
                std::move(accepted), m_configuration, *m_logger, now, ConstData()));
        } catch (const SocketError& error) {
            if (OutOfDescriptors(error.Error())) {
                m_acceptPaused = true;
                m_acceptResumes = now + cAcceptBackOff;
            }
            m_logger->Critical(HTTPText::Ref("PumpSockets accept error: " + Diagnostic()));
            return;
        } catch (const SocketFileLimit&) {
            // The connection stays in the backlog and the listener readable: pause rather than spin, with one
            // line per pause.
            m_acceptPaused = true;
            m_acceptResumes = now + cAcceptBackOff;
            m_logger->Critical(HTTPText::Ref("PumpSockets accept error: " + Diagnostic()));
            return;
        } catch (const SocketClosedError&) {
            m_logger->Debug(HTTPText::Ref("PumpSockets accept error: " + Diagnostic()));
            return;
        } catch (const SocketBusyError&) {
            throw;
        } catch (...) {
            m_logger->Critical(HTTPText::Ref("PumpSockets accept error: " + Diagnostic()));
            return;
        }
    }
}

void HTTPServer::PumpSockets(const SocketSet& set)
{
    OnPumpingSockets();
    // Drained before the take-back below: a hand-back signalled after it wakes the next poll.
    if (set.ReadyForRead(m_wakeUp->Descriptor())) m_wakeUp->Drain();
    const TimeMark now = TimeMark::Now();
    for (const auto& s : *m_sockets) {
        if (m_acceptPaused || !set.ReadyForRead(s->Descriptor())) continue;
        AcceptConnections(*s, set, now);
    }
    m_requestThreads.ReapFinishedThreads();
    PumpWritingConnections(set, now);
    PumpReadingConnections(set, now);
    TakeBackFinishedRequests(now);
}

void HTTPServer::TakeBackFinishedRequests(TimeMark now)
{
    m_requestThreads.ReapFinishedThreads();
    for (auto i = m_activeRequests.begin(); i != m_activeRequests.end();) {
        if (i->use_count() != 1) {
            ++i;
            continue;
        }
        // use_count() is a relaxed read: copying the pointer is an acquiring read-modify-write of the count, so
        // everything the releasing thread did to the request happens before what follows.
        { const HTTPRequestPtr acquire = *i; }
        HTTPRequestParameters& request = **i;
        if (request.connection.IsOpen()) {
            const ConstData rest = request.remainingData.Rest();
            m_readingConnections.push_back(std::make_unique<ReadingHTTPConnection>(
                std::move(request.connection), m_configuration, *m_logger, now, rest, true));
        }
        i = m_activeRequests.erase(i);
    }
}

void HTTPServer::PumpWritingConnections(const SocketSet& set, TimeMark now) { m_pool.PumpSockets(set, now); }

void HTTPServer::EndConnection(ReadingHTTPConnection& connection)
{
    connection.Request().connection.Reset();
}

void HTTPServer::PumpReadingConnections(const SocketSet& set, TimeMark now)
{
    for (auto i = m_readingConnections.begin(); i != m_readingConnections.end();) {
        ReadingHTTPConnection& c = **i;
        try {
            // Records already decrypted never make the socket readable again.
            const bool readable =
                set.ReadyForRead(c.Request().connection.Descriptor()) || c.Request().connection.IsSSLPending();
            if (c.HasStartingData() || readable) PumpReadingConnection(c, now, readable);
            c.CheckIdle(now);
            if (c.IsDone()) {
                i = m_readingConnections.erase(i);
                continue;
            }
            ++i;
        } catch (const SocketClosedError&) {
            const std::string ip = HTTPText::AddressText(c.Request().clientAddress);
            m_logger->Debug(HTTPText::Ref("Connection closed by remote host -- " + ip));
            EndConnection(c);
            i = m_readingConnections.erase(i);
        } catch (const SSL_read_Failed&) {
            const std::string ip = HTTPText::AddressText(c.Request().clientAddress);
            m_logger->Debug(HTTPText::Ref("OpenSSL read connection failed -- " + ip + ": " + Diagnostic()));
            EndConnection(c);
            i = m_readingConnections.erase(i);
        } catch (const OpenSSLError&) {
            const std::string ip = HTTPText::AddressText(c.Request().clientAddress);
            const std::string diagnostic = Diagnostic();
            m_logger->AuditSSL(HTTPText::Ref("OpenSSL connection failed " + ip + ": " + diagnostic));
            m_logger->Debug(HTTPText::Ref("OpenSSL connection failed -- " + ip + ": " + diagnostic));
            EndConnection(c);
            i = m_readingConnections.erase(i);
        } catch (...) {
            const std::string ip = HTTPText::AddressText(c.Request().clientAddress);
            m_logger->Debug(HTTPText::Ref("PumpSockets read error with client -- " + ip + ": " + Diagnostic()));
            EndConnection(c);
            i = m_readingConnections.erase(i);
        }
    }
}

void HTTPServer::PumpReadingConnection(ReadingHTTPConnection& connection, TimeMark now, bool readable)
{
    try {
        if (connection.HasStartingData()) connection.ProcessStartingData();
        if (readable && !connection.IsDone()) connection.Read(now);
        if (connection.IsDone() && connection.IsHeadComplete()) ProcessRequest(connection.Parameters());
    } catch (const HTTPRequestError& error) {
        // What follows a refused head is not known to be a request.
        connection.Parameters()->closeAfterResponse = true;
        m_pool.SendResponse(connection.Parameters(), ErrorHTTPResponse(error.Status()));
    }
}

void HTTPServer::ProcessRequest(const HTTPRequestPtr& request)
{
    // The settings this thread reads for the request (its checks, a plug-in run here) examine the files once.
    const SettingsReadScope settingsRead;
    OnNewRequest(request);
    // A request the hook answers is never taken back: its connection ends with the answer, which says so.
    const bool closeAfterResponse = request->closeAfterResponse;
    request->closeAfterResponse = true;
    if (ProcessExternalRequest(request, m_stopFlag, m_configuration)) return;
    request->closeAfterResponse = closeAfterResponse;
    const URLInfo info(request->url);
    if (!info.HasPath()) {
        // Such a request never becomes active, so its connection is not taken back.
        request->closeAfterResponse = true;
        m_pool.SendResponse(request, ErrorHTTPResponse(404));
        return;
    }
    const URLPath path = info.Path();
    LogHTTPConnection(m_configuration, request->method, request->url, request->clientAddress);
    m_logger->Debug(HTTPText::Ref(HTTPText::Std(CGIUtility::SanitizeURL(request->url).UTextWithFragment()) + " - " +
                                  HTTPText::AddressText(request->clientAddress)));
    request->serverWakeUp = m_wakeUp;
    m_activeRequests.push_back(request);
    HTTPPlugIn* plugIn = m_registry.Lookup(path);
    switch (AllowRequest(request, plugIn)) {
    case Allowed:
        if (plugIn)
            m_registry.ProcessRequest(*plugIn, request, m_pool, m_stopFlag, m_configuration, m_requestThreads);
        else
            ProcessFileRequest(request);
        break;
    case TLSRequired: {
        const WinVersion& version = request->RequestTavrixVersion();
        if (version == WinVersion(0, 0, 0, 0, 4) || version >= WinVersion(10, 0, 7, 0, 4))
            m_pool.SendResponse(request, RedirectToHttpsResponse(request->url, request->headers));
        else
            m_pool.SendResponse(request, ErrorHTTPResponse(403));
        break;
    }
    case Refused:
        m_pool.SendResponse(request, ErrorHTTPResponse(403));
        break;
    }
}

void HTTPServer::ProcessFileRequest(const HTTPRequestPtr& request)
{
    if (!m_configuration.ServeStaticFiles) {
        m_pool.SendResponse(request, ErrorHTTPResponse(501));
        return;
    }
    if (request->method != HTTPMethod::GET) {
        m_pool.SendResponse(request, ErrorHTTPResponse(405));
        return;
    }
    // A static file is served without reading the request's body: the body's bytes must not be taken for the
    // next request.
    if (ContentLength(request->headers) > 0) request->closeAfterResponse = true;
    const URLInfo info(request->url);
    m_pool.SendFile(request, info.Path(), IANANamedTextEncoding(ConstData("utf-8")), false);
}
