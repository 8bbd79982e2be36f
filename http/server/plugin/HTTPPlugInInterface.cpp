#include "http/server/plugin/HTTPPlugInInterface.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/IPAddressText.h"
#include "core/MutexGuarded.h"
#include "formats/URLBuilder.h"
#include "formats/URLInfo.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/HostAuthority.h"
#include "http/server/loop/BodyCollector.h"
#include "http/server/loop/CollectedBody.h"
#include "http/server/loop/KeepAlive.h"
#include "http/server/loop/ReadingHTTPConnection.h"
#include "http/server/loop/Sockets.h"
#include "logging/LogManager.h"
#include "text/StringAlgorithms.h"

namespace {

// A channel whose request no server loop took up has no stop descriptor to wait for: it looks at the stop
// flag this often while it waits.
constexpr int64_t cUnwatchedStopMicroseconds = 100000;

MutexGuarded<std::vector<IPAddressUnified>>& TrustedProxies()
{
    static MutexGuarded<std::vector<IPAddressUnified>> proxies;
    return proxies;
}

std::string HeaderText(const HTTPRequestParameters& request, const UStringRef<UTF8>& name)
{
    return HTTPText::Std(request.headers.ValueOrEmpty(name));
}

}  // namespace

void SetTrustedForwardingProxies(const std::vector<IPAddressUnified>& proxies)
{
    *TrustedProxies().Acquire() = proxies;
}

bool IsTrustedForwardingProxy(const IPAddressUnified& peer)
{
    ExclusivePointer<std::vector<IPAddressUnified>> proxies = TrustedProxies().Acquire();
    return std::any_of(proxies->begin(), proxies->end(),
                       [&](const IPAddressUnified& proxy) { return proxy.mappedEQ(peer); });
}

const IPAddressUnified& GetForwardedOrClientIPAddress(HTTPRequestParameters& request)
{
    if (request.forwardedOrClientAddress.isSet()) return request.forwardedOrClientAddress;
    IPAddressUnified result = request.clientAddress;
    if (IsTrustedForwardingProxy(request.clientAddress)) {
        // Each proxy appends the address it saw, so only the right end of the list is vouched for: walk it from
        // the right past our own proxies; the first other address is the client, and anything to its left is
        // whatever the client chose to send.
        std::vector<std::string> hops;
        const auto found = request.headers.find(U8("X-Forwarded-For"));
        if (found != request.headers.end()) {
            for (const auto& value : found.Values()) {
                const std::string text = HTTPText::Std(value.Ref());
                std::size_t at = 0;
                for (;;) {
                    const std::size_t comma = text.find(',', at);
                    hops.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
                    if (comma == std::string::npos) break;
                    at = comma + 1;
                }
            }
        }
        for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
            const IPAddressUnified parsed = TryUTextToIPAddress(TrimAsciiWhitespace(HTTPText::Ref(*hop)));
            if (!parsed.isSet()) break;
            result = parsed;
            if (!IsTrustedForwardingProxy(parsed)) break;
        }
    }
    request.forwardedOrClientAddress = result;
    return request.forwardedOrClientAddress;
}

HTTPPlugInInterface::HTTPPlugInInterface(HTTPRequestPtr request, const std::atomic<bool>& stopFlag,
                                         const HTTPServerConfiguration& configuration)
    : m_hold(request),
      m_request(std::move(request)),
      m_configuration(configuration),
      m_stopFlag(stopFlag),
      m_lastActivity(TimeMark::Now()),
      m_timeout(cDefaultTimeoutMicroseconds),
      m_response(m_writer, m_responseHeaders, configuration.AddSecurityHeaders)
{
    m_writer(*this);
}

HTTPPlugInInterface::~HTTPPlugInInterface()
{
    bool flushed = true;
    try {
        Flush();
    } catch (...) {
        flushed = false;
    }
    bool drained = true;
    try {
        ReadReader(*this, DataReceiver::Ignore());
    } catch (...) {
        drained = false;
    }
    // Its memory and spool file go now, not when the connection's next head begins.
    m_request->collectedBody.reset();
    try {
        // Body bytes left unread would be taken for the next request, and an answer not all sent leaves the
        // client waiting: such a connection is not kept.
        AnswerEnd end;
        end.bodyReadWhole = drained;
        end.answerWhole = flushed && ResponseComplete();
        if (!KeepsConnection(*m_request, m_configuration, end)) m_request->connection.Reset();
    } catch (...) {
        m_request->connection.Reset();
    }
    if (m_finished) {
        try {
            m_finished();
        } catch (...) {
        }
    }
}

void HTTPPlugInInterface::Start()
{
    m_writer.AnnounceClose(ClosesAfterAnswer(*m_request, m_configuration));
}

bool HTTPPlugInInterface::ResponseComplete() const
{
    // Bytes written both raw and through the writer make no answer the client can delimit.
    if (m_raw.Seen()) return !m_writer.ResponseStarted() && m_raw.Complete();
    return m_writer.ResponseStarted() && m_writer.ResponseFinished();
}

void HTTPPlugInInterface::ThrowOnStopRequest() const
{
    if (m_stopFlag.load()) throw HTTPPlugInAbortException();
}

uint64_t HTTPPlugInInterface::DeclaredLength() const
{
    // Read once: the body is read in small pieces, each of which asks.
    if (!m_declaredKnown) {
        m_declared = ContentLength(m_request->headers);
        m_declaredKnown = true;
    }
    return m_declared;
}

bool HTTPPlugInInterface::Finished() const
{
    return m_bodyRead >= DeclaredLength();
}

DataReader& HTTPPlugInInterface::operator>>(Buffer& out)
{
    ThrowOnStopRequest();
    const uint64_t declared = DeclaredLength();
    if (m_bodyRead >= declared) return *this;
    // Never deliver past the declared length: what follows belongs to the next request.
    const uint64_t left = declared - m_bodyRead;
    Buffer window(out.position, out.position + static_cast<unsigned>(std::min<uint64_t>(out.FreeSpace(), left)));

    if (m_request->collectedBody) {
        // Read whole by the loop before the dispatch: no wait, and nothing of it on the connection.
        m_bodyRead += m_request->collectedBody->Read(window);
        out.position = window.position;
        return *this;
    }

    ConstBuffer& rest = m_request->remainingData;
    const unsigned fromHead = std::min(rest.Left(), window.FreeSpace());
    if (fromHead != 0) {
        std::memcpy(window.position, rest.position, fromHead);
        window.Advance(fromHead);
        rest.Skip(fromHead);
        m_bodyRead += fromHead;
    }

    if (!window.Full()) {
        ConnectedSocket& connection = m_request->connection;
        // A connection already closed has nothing more to give; waiting on it would only run out the time-out.
        if (!connection.IsOpen()) throw SocketClosedError();
        // A body streaming in is usually there already: the wait is only for when it is not.
        uint32_t count = connection.ReadAvailable(window);
        if (count == 0 && fromHead == 0) {
            if (!connection.IsSSLPending())
                WaitForClient(static_cast<short>(POLLIN | (connection.SSLWantsWrite() ? POLLOUT : 0)), true);
            // Nothing yet after all (a TLS record not whole): the caller asks again, and waits again.
            count = connection.ReadAvailable(window);
        }
        if (count != 0) {
            m_bodyRead += count;
            MarkActive();
        }
    }
    out.position = window.position;
    return *this;
}

void HTTPPlugInInterface::Receive(ConstData data)
{
    Hold(data, false);
}

void HTTPPlugInInterface::WriteToClient(ConstBuffer& data)
{
    ThrowOnStopRequest();
    if (m_rawStatusLineDone) {
        const ConstData bytes = data.Rest();
        data.position = data.end;
        m_raw.Observe(bytes);
        // A raw answer too long to hold whole leaves in full segments until its last byte is in.
        Hold(bytes, !m_raw.Complete());
        return;
    }
    // Up to the status line's end, where the announcement goes.
    const unsigned char* lineEnd = std::find(data.position, data.end, '\n');
    const ConstData line(data.position, lineEnd == data.end ? lineEnd : lineEnd + 1);
    data.position = line.m_end;
    const std::size_t room = m_rawStatusLine.size() < 16 ? 16 - m_rawStatusLine.size() : 0;
    m_rawStatusLine.append(line.Chars(), std::min<std::size_t>(line.Length(), room));
    m_raw.Observe(line);
    Hold(line, true);
    if (lineEnd != data.end) {
        m_rawStatusLineDone = true;
        // An interim answer (1xx) is followed by another head; an HTTP/1.0 answer ends the connection anyway.
        const bool final11 = m_rawStatusLine.compare(0, 9, "HTTP/1.1 ") == 0 &&
                             m_rawStatusLine.compare(0, 10, "HTTP/1.1 1") != 0;
        if (final11 && ClosesAfterAnswer(*m_request, m_configuration)) Hold(ConstData("Connection: close\r\n"), true);
    }
}

namespace {

// The spare buffer of the thread's channels: an answer longer than the block in the object borrows it, and
// gives it back once written, so that a request thread allocates it once.
thread_local std::vector<unsigned char> t_spareSpill;

}  // namespace

void HTTPPlugInInterface::Hold(ConstData data, bool moreToCome)
{
    ThrowOnStopRequest();
    if (data.Length() == 0) return;
    if (HeldBytes() + data.Length() > cAnswerHoldLimit) {
        WriteOutput(moreToCome, data);
        return;
    }
    std::size_t n = 0;
    if (m_spill.empty()) {
        n = std::min<std::size_t>(data.Length(), cOutputBufferSize - m_outputUsed);
        std::memcpy(m_output + m_outputUsed, data.m_begin, n);
        m_outputUsed += static_cast<unsigned>(n);
    }
    if (n < data.Length()) {
        if (m_spill.capacity() == 0) {
            m_spill.swap(t_spareSpill);
            m_spill.reserve(cAnswerHoldLimit - cOutputBufferSize);
        }
        m_spill.insert(m_spill.end(), data.m_begin + n, data.m_end);
    }
    m_copiedBytes += data.Length();
}

void HTTPPlugInInterface::Flush()
{
    WriteOutput(false);
}

void HTTPPlugInInterface::WriteOutput(bool moreToCome, ConstData extra)
{
    ConnectedSocket& socket = m_request->connection;
    if (moreToCome && !m_holding) {
        socket.HoldPartialSegments(true);
        m_holding = true;
    }
    ConstBuffer pending[3] = {ConstBuffer(m_output, m_output + m_outputUsed),
                              ConstBuffer(m_spill.data(), m_spill.data() + m_spill.size()), ConstBuffer(extra)};
    const auto written = [&pending] { return pending[0].AtEnd() && pending[1].AtEnd() && pending[2].AtEnd(); };
    while (!written()) {
        ThrowOnStopRequest();
        if (!socket.IsOpen()) throw SocketClosedError();
        // A socket that took the last write whole nearly always takes the next: the wait is for one that did
        // not, and would otherwise cost a call for every write of a long answer.
        if (m_socketTookAll) {
            ++m_socketWrites;
            m_socketTookAll = socket.WriteAvailable(pending, 3) != 0 && written();
        } else {
            WaitForClient(POLLOUT, false);
            ++m_socketWrites;
            socket.WriteAvailable(pending, 3);
            m_socketTookAll = written();
        }
    }
    MarkActive();
    m_outputUsed = 0;
    if (m_spill.capacity() != 0) {
        m_spill.clear();
        if (t_spareSpill.capacity() < m_spill.capacity()) m_spill.swap(t_spareSpill);
    }
    if (!moreToCome && m_holding) {
        socket.HoldPartialSegments(false);
        m_holding = false;
    }
}

DataReceiver& HTTPPlugInInterface::ResumeResponse()
{
    return m_writer.Resume();
}

int64_t HTTPPlugInInterface::BodyWindowLeft()
{
    const uint32_t rate = m_configuration.MinBodyBytesPerSecond;
    const int64_t grace = m_configuration.ReadTimeOut.Microseconds();
    if (rate == 0 || grace <= 0) return -1;
    const int64_t window = BodyCollector::RateWindow(m_configuration).Microseconds();
    const int64_t waited = m_bodyWaited - m_windowStartWaited;
    if (waited < window) return window - waited;
    // A window is over: past the grace, it must have brought the rate's bytes for the time it waited.
    const double owed = static_cast<double>(rate) * static_cast<double>(waited) / 1e6;
    if (m_bodyWaited >= grace && static_cast<double>(m_bodyRead - m_windowStartRead) < owed)
        throw HTTPPlugInTimeoutException();
    m_windowStartWaited = m_bodyWaited;
    m_windowStartRead = m_bodyRead;
    return window;
}

void HTTPPlugInInterface::WaitForClient(short events, bool forBody)
{
    ConnectedSocket& socket = m_request->connection;
    const int stop = m_request->handBack ? m_request->handBack->WakeUp().StopDescriptor() : -1;
    for (;;) {
        ThrowOnStopRequest();
        const TimeMark start = TimeMark::Now();
        // Until the first of: the inactivity time-out, the body's allowance, for ever.
        int64_t waitMicroseconds = -1;
        const auto until = [&waitMicroseconds](int64_t left) {
            waitMicroseconds = waitMicroseconds < 0 ? left : std::min(waitMicroseconds, left);
        };
        if (HasTimeout()) {
            const int64_t idle = (start - m_lastActivity).Microseconds();
            if (idle > m_timeout.Microseconds()) throw HTTPPlugInTimeoutException();
            until(m_timeout.Microseconds() - idle + 1);
        }
        if (forBody) {
            const int64_t left = BodyWindowLeft();
            if (left >= 0) until(left);
        }
        if (stop < 0) until(cUnwatchedStopMicroseconds);
        const int milliseconds =
            waitMicroseconds < 0 ? -1 : static_cast<int>(std::min<int64_t>((waitMicroseconds + 999) / 1000, INT32_MAX));
        pollfd watched[2] = {{socket.Descriptor(), events, 0}, {stop, POLLIN, 0}};
        ++m_socketWaits;
        const int n = ::poll(watched, stop < 0 ? 1 : 2, milliseconds);
        const int error = errno;
        if (forBody) m_bodyWaited += (TimeMark::Now() - start).Microseconds();
        if (n < 0) {
            if (error == EINTR) continue;
            Sockets::ThrowSocketError(error);
        }
        // Set only after the stop flag.
        if (watched[1].revents != 0) throw HTTPPlugInAbortException();
        // An error or a hang-up too: the read or write that follows reports it.
        if (watched[0].revents != 0) return;
    }
}

void HTTPPlugInInterface::MarkActive()
{
    if (HasTimeout()) m_lastActivity = TimeMark::Now();
}

bool HTTPPlugInInterface::TimedOut() const
{
    return HasTimeout() && (TimeMark::Now() - m_lastActivity) > m_timeout;
}

const IPAddressUnified& HTTPPlugInInterface::GetClientIPAddress() const
{
    ThrowOnStopRequest();
    return m_request->clientAddress;
}

const IPAddressUnified& HTTPPlugInInterface::GetForwardedOrClientIPAddress() const
{
    ThrowOnStopRequest();
    return ::GetForwardedOrClientIPAddress(*m_request);
}

AutoUString<UTF8> HTTPPlugInInterface::GetClientPreferredLanguage() const
{
    ThrowOnStopRequest();
    const UStringRef<UTF8> value = m_request->headers.ValueOrEmpty(U8("Accept-Language"));
    if (value.IsEmpty()) return AutoUString<UTF8>();
    const std::vector<UStringRef<UTF8>> pieces = Split(value, U8(","), true, true);
    return pieces.empty() ? AutoUString<UTF8>() : MakeUString(pieces.front());
}

uint64_t HTTPPlugInInterface::GetContentLength() const
{
    ThrowOnStopRequest();
    return DeclaredLength();
}

bool HTTPPlugInInterface::UsingSSL() const
{
    return m_request->connection.UsingSSL();
}

URL HTTPPlugInInterface::GetFullRequestURL() const
{
    const std::string text = std::string(UsingSSL() ? "https://" : "http://") + HeaderText(*m_request, U8("Host")) +
                             HTTPText::Std(m_request->url.UTextWithFragment());
    return URL(HTTPText::Ref(text));
}

URL HTTPPlugInInterface::GetHostURL() const
{
    const std::string text =
        std::string(m_configuration.UseSSLFlag ? "https://" : "http://") + HeaderText(*m_request, U8("Host"));
    return URL(HTTPText::Ref(text));
}

URL HTTPPlugInInterface::GetLocalhostRootUrl() const
{
    return URLBuilder().Scheme(UsingSSL() ? "https" : "http").Host("localhost").Port(m_configuration.PortNumber).Finish();
}

void HTTPPlugInInterface::LogError(const UStringRef<UTF8>& component, const UStringRef<UTF8>& error) const
{
    if (!IsLogging(U8("debug")) || !HTTPServerLogger::s_logger) return;
    const std::string line = "(" + HTTPText::AddressText(m_request->clientAddress) + ")" + HTTPText::Std(component) +
                             "(" + HTTPText::Std(CGIUtility::SanitizeURL(m_request->url).UTextWithFragment()) + ")" +
                             HTTPText::Std(error);
    HTTPServerLogger::s_logger->Debug(HTTPText::Ref(line));
}

HTTPResponse RedirectToHttpsResponse(const HTTPPlugInInterface& channel)
{
    const HTTPRequestPtr request = channel.Parameters();
    try {
        return RedirectToHttpsResponse(request->url, request->headers);
    } catch (const InvalidHostAuthority&) {
        // No "Host" to send the client to (a bad one never gets past the head's reading).
        return ErrorHTTPResponse(400);
    }
}

namespace {

uint32_t DefaultPort(const UStringRef<UTF8>& scheme)
{
    const std::string s = HTTPText::Std(scheme);
    if (HTTPText::EqualIgnoringCase(s, "https")) return 443;
    if (HTTPText::EqualIgnoringCase(s, "http")) return 80;
    return 0;
}

// Whether the URL text names the authority of the "Host" value: same host, same port.
bool NamesHost(const std::string& candidate, const std::string& host)
{
    try {
        // URLInfo views the text of its URL: both URLs must outlive them.
        const URL ownURL(HTTPText::Ref("http://" + host + "/"));
        const URL otherURL(HTTPText::Ref(candidate));
        const URLInfo own(ownURL);
        const URLInfo other(otherURL);
        if (!other.HasAuthority() || !own.HasAuthority()) return false;
        if (!HTTPText::EqualIgnoringCase(HTTPText::Std(other.UHost()), HTTPText::Std(own.UHost()))) return false;
        const uint32_t defaultPort = DefaultPort(other.HasScheme() ? other.Scheme() : UStringRef<UTF8>());
        const uint32_t otherPort = other.HasPort() ? other.Port() : defaultPort;
        if (own.HasPort()) return otherPort == own.Port();
        return !other.HasPort() || otherPort == defaultPort;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool IsRefererValid(const HTTPPlugInInterface& channel)
{
    const HTTPRequestPtr request = channel.Parameters();
    const std::string host = HeaderText(*request, U8("Host"));
    const std::string referer = HeaderText(*request, U8("Referer"));
    const std::string origin = HeaderText(*request, U8("Origin"));
    const std::string& candidate = !referer.empty() ? referer : origin;
    if (candidate.empty() || host.empty()) return true;
    return NamesHost(candidate, host);
}
