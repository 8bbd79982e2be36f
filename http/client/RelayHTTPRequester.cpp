#include "http/client/RelayHTTPRequester.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/Ascii.h"
#include "core/AsciiNumerals.h"
#include "formats/URLResolution.h"
#include "http/client/ParentRelayConfiguration.h"
#include "http/client/ProductVersion.h"
#include "http/client/UnexpectedHTTPResponse.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "logging/ScopedTimer.h"
#include "settings/ConfigurationNumber.h"
#include "settings/RegistrySimulator.h"
#include "text/UStringAppender.h"

namespace {

uint32_t RelaySetting(const char* section, const char* name, uint32_t fallback)
{
    return ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), HTTPText::Ref(section), HTTPText::Ref(name),
                               fallback)
        .value;
}

void Critical(const std::string& line)
{
    if (IsLogging(U8("critical"))) LogStreamHandler(U8("critical"), U8("")) << HTTPText::Ref(line);
}

URL HttpsForm(const UStringRef<UTF8>& url) { return MakeURLHttpsIfRequested(URL(url), true); }

}  // namespace

namespace {
std::atomic<uint64_t> urlFactParses{0};
}

URLAuthorityFacts::URLAuthorityFacts(const URL& url)
{
    urlFactParses.fetch_add(1, std::memory_order_relaxed);
    const URLInfo info(url.UTextWithFragment());
    hasScheme = info.HasScheme();
    if (hasScheme) {
        scheme = HTTPText::Std(info.Scheme());
        isHttps = HTTPText::EqualIgnoringCase(scheme, "https");
    }
    hasAuthority = info.HasAuthority();
    if (hasAuthority) {
        // Kept decoded, as authorities compare: "%41" is "A".
        const URLEncodedData part = info.Authority();
        for (const unsigned char* p = part.begin; p < part.begin + part.Length();) {
            if (*p == '%' && part.begin + part.Length() - p >= 3 && Ascii::HexDigits().Contains(p[1]) &&
                Ascii::HexDigits().Contains(p[2])) {
                authority += static_cast<char>(Ascii::HexDigitValue(p[1]) * 16 + Ascii::HexDigitValue(p[2]));
                p += 3;
            } else {
                authority += static_cast<char>(*p++);
            }
        }
        host = HTTPText::Std(info.UHost());
        hasPort = info.HasPort();
        if (hasPort) {
            // An unreadable port fails only the request that asks for it, as a parse at that point would.
            try {
                port = info.Port();
            } catch (const InvalidPortNumber&) {
                portUnreadable = true;
            }
        }
    }
}

uint64_t URLAuthorityFacts::Parses() { return urlFactParses.load(std::memory_order_relaxed); }

void DestroyConnectionClosingSocket(std::unique_ptr<PoolableHTTPConnection>& connection)
{
    if (!connection) return;
    const int descriptor = connection->sender.socket;
    if (descriptor != -1) ::shutdown(descriptor, SHUT_RDWR);
    connection.reset();
    if (descriptor != -1) ::close(descriptor);
}

// Watches the parent's answers for the switch to and from https.
class RelayHTTPRequesterResponseReceiver : public HTTPResponseReceiver {
public:
    explicit RelayHTTPRequesterResponseReceiver(const RelayHTTPRequester& requester) : m_requester(requester) {}

    void Start(HTTP::StatusCode status, const UStringRef<UTF8>&) override
    {
        if (status != 403 && status != 301) return;
        std::lock_guard<std::mutex> lock(m_requester.m_httpsMutex);
        m_requester.m_useHttps = true;
    }
    DataReceiver& StartField(const UStringRef<UTF8>& name) override
    {
        if (HTTPText::View(name) != "x-tavrix-authenticating") return DataReceiver::Ignore();
        return m_appender(m_authenticating);
    }
    void ReceiveEnd() override
    {
        if (HTTPText::View(m_authenticating.Ref()) != "false") return;
        std::lock_guard<std::mutex> lock(m_requester.m_httpsMutex);
        m_requester.m_useHttps = false;
    }

private:
    const RelayHTTPRequester& m_requester;
    CopiedUString<UTF8> m_authenticating;
    UStringAppender<UTF8> m_appender;
};

RelayHTTPRequester::RequestedUrl::RequestedUrl(const URL& requestURL, bool persistentRequest)
    : url(requestURL), parentURL(ReadLocalClientParentURLText().Ref()), persistent(persistentRequest)
{
    CacheValues();
}

RelayHTTPRequester::RequestedUrl& RelayHTTPRequester::RequestedUrl::operator=(const URL& requestURL)
{
    url = requestURL;
    CacheValues();
    return *this;
}

namespace {

// The length of "scheme://authority" at the start of a URL's text, 0 when it does not start so.
size_t SchemeAndAuthorityLength(const UStringRef<UTF8>& text)
{
    const unsigned char* begin = text.begin();
    const unsigned char* end = text.end();
    const unsigned char* p = begin;
    if (p == end || !Ascii::Alphabetic().Contains(*p)) return 0;
    while (p != end && (Ascii::Alphanumeric().Contains(*p) || *p == '+' || *p == '-' ||
                        *p == '.'))
        ++p;
    if (end - p < 3 || p[0] != ':' || p[1] != '/' || p[2] != '/') return 0;
    for (p += 3; p != end && *p != '/' && *p != '?' && *p != '#'; ++p) {
    }
    return static_cast<size_t>(p - begin);
}

// A URL's facts, kept for the last scheme and authority seen, which are all that they depend on: a thread's
// requests mostly go to one server, each with a path and a query of its own, and the parent URL changes rarely.
class KeptAuthorityFacts {
public:
    const URLAuthorityFacts& Of(const URL& url)
    {
        const UStringRef<UTF8> text = url.UTextWithFragment();
        const size_t length = SchemeAndAuthorityLength(text);
        if (length != 0 && m_known && m_prefix.size() == length &&
            std::memcmp(m_prefix.data(), text.begin(), length) == 0)
            return m_facts;
        m_known = false;
        m_facts = URLAuthorityFacts(url);
        if (length != 0) {
            m_prefix.assign(reinterpret_cast<const char*>(text.begin()), length);
            m_known = true;
        }
        return m_facts;
    }

private:
    bool m_known = false;
    std::string m_prefix;
    URLAuthorityFacts m_facts;
};

// One for the requests' URLs and one for the parent's, so that the two do not push each other out.
thread_local KeptAuthorityFacts tRequestFacts;
thread_local KeptAuthorityFacts tParentFacts;

}  // namespace

void RelayHTTPRequester::RequestedUrl::CacheValues()
{
    facts = tRequestFacts.Of(url);
    isHttps = facts.isHttps;
    isParent = false;
    if (!parentURL.UTextWithFragment().IsEmpty()) isParent = facts.SameAuthority(tParentFacts.Of(parentURL));
    if (!isParent && MatchesUHost(U8("127.0.0.1"))) isParent = !IsProxyAgentNotifyPort(GetProxyPortNumber());
}

bool RelayHTTPRequester::RequestedUrl::IsProxyAgentNotifyPort(uint64_t port) const
{
    if (facts.portUnreadable) throw InvalidPortNumber();
    return facts.hasPort && facts.port == port;
}

bool RelayHTTPRequester::RequestedUrl::MatchesUHost(const UStringRef<UTF8>& host) const
{
    return facts.hasAuthority && facts.host == HTTPText::Std(host);
}

bool RelayHTTPRequester::RequestedUrl::AuthorityMatch(const URLInfo& a, const URLInfo& b)
{
    return a.HasAuthority() && b.HasAuthority() && a.Authority() == b.Authority();
}

bool RelayHTTPRequester::RequestedUrl::IsConnectionUsable(const PoolableHTTPConnection* connection) const
{
    const URLAuthorityFacts& pooled = connection->urlFacts;
    if (!facts.SameAuthority(pooled) || !pooled.hasScheme) return false;
    if (pooled.isHttps) return true;
    return facts.hasScheme && facts.scheme == pooled.scheme;
}

RelayHTTPRequester::RelayHTTPRequester(DownloadThrottleSource& throttle, uint64_t localComputerId,
                                       IncomingNotificationSink& queue, const UnixPlatform::Event& stop)
    : m_throttle(throttle),
      m_ownInterruptor(stop),
      m_poolEnabled(RelaySetting("HTTPRequester", "EnableParentConnectionPool", 1) != 0),
      m_stop(stop),
      m_localComputerId(localComputerId),
      m_queue(queue),
      m_openParent(RelaySetting("PersistentConnection", "OpenParent", 0) != 0),
      m_retryLimit(static_cast<uint8_t>(RelaySetting("PersistentConnection", "RetryLimit", 4))),
      m_retryInterval(RelaySetting("PersistentConnection", "RetryIntervalSeconds", 180))
{
    m_useHttps = LoadClientAuthCredentials() != nullptr;
}

RelayHTTPRequester::~RelayHTTPRequester()
{
    m_persistentHandler.reset();
    DestroyConnectionClosingSocket(m_persistentConnection);
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_pool.clear();
}

bool RelayHTTPRequester::UseHttps() const
{
    std::lock_guard<std::mutex> lock(m_httpsMutex);
    return m_useHttps;
}

size_t RelayHTTPRequester::PooledConnections() const
{
    std::lock_guard<std::mutex> lock(m_poolMutex);
    return m_pool.size();
}

void RelayHTTPRequester::SetProxyOptions(HTTPRequestOptions& options, bool downstream) const
{
    ProxyOptions proxy = m_proxyOptions[downstream ? 1 : 0].Get(
        [this, downstream] {
            // One snapshot of the proxy settings for the proxy text and the rest: each is a dozen settings reads.
            m_proxySettingsReads.fetch_add(1, std::memory_order_relaxed);
            const ParentRelayConfiguration configuration;
            ProxyOptions read;
            read.proxy = ProxyConfiguration(configuration, downstream);
            read.exceptions = configuration.GetProxyExceptionList();
            read.tunnel = configuration.GetProxyUseSecureTunnel();
            read.authMethods = configuration.GetProxyAuthMethod();
            return read;
        },
        [](const ProxyOptions& read) { return read.proxy.Ref().IsEmpty(); });
    options.proxy = std::move(proxy.proxy);
    options.proxyExceptions = std::move(proxy.exceptions);
    options.proxyTunnel = proxy.tunnel;
    options.proxyAuthMethods = std::move(proxy.authMethods);
}

std::unique_ptr<PoolableHTTPConnection> RelayHTTPRequester::AcquireConnection(const RequestedUrl& url,
                                                                              NullOrConstRef<Interruptor> interruptor,
                                                                              bool downstream, bool requireTLS12) const
{
    HTTPRequestOptions options;
    // Each value is a settings read: only those the request uses are read (the group goes with a byte limit,
    // the dynamic bounds with the dynamic throttle), and kept while the settings store's generation stands.
    options.throttleSettings = m_throttleSettings.Get([this] {
        m_throttleSettingsReads.fetch_add(1, std::memory_order_relaxed);
        HTTPThrottleSettings throttle;
        throttle.bytesPerSecond = m_throttle.GetDownloadLimitBytesPerSecond();
        if (throttle.bytesPerSecond != 0) throttle.throttleGroup = m_throttle.GetThrottleGroup();
        if (m_throttle.GetDynamicThrottleEnabled()) {
            const uint32_t percentage = std::min<uint32_t>(m_throttle.GetDynamicThrottlePercentage(), 100);
            throttle.dynamic = DynamicThrottleSettings(true, m_throttle.GetDynamicThrottleMaxBytesPerSecond(),
                                                       m_throttle.GetDynamicThrottleMinBytesPerSecond(),
                                                       static_cast<uint8_t>(percentage));
        }
        return throttle;
    });
    // A parent request on the pool's path sends the relay's own User-Agent: the override is read only off it.
    const bool parentPath = !url.persistent && url.isParent && !options.throttleSettings.dynamic.enabled;
    if (!parentPath) {
        const std::string defaultAgent = std::string("Tavrix ") + KIVProduct::cVersionText;
        options.userAgent = ConfigurationString(cConfigurationClient, U8("GatherService"), U8("ForwardGet"),
                                                U8("UserAgentOverride"), HTTPText::Ref(defaultAgent))
                                .value;
    }
    options.inactivityTimeout = 30 * TimeInterval::Second();
    options.interruptor = interruptor ? &interruptor.Value() : &m_ownInterruptor;
    SetProxyOptions(options, downstream);
    std::unique_ptr<ClientAuthCredentials> credentials;
    if (url.isHttps) {
        if (IsLogging(U8("audit-ssl")))
            LogStreamHandler(U8("audit-ssl"), AuditMessageVersion1, AuditPriorityInfo, U8(""),
                             static_cast<AuditEventSource>(-1), static_cast<AuditEventLabel>(-1),
                             static_cast<AuditEventType>(-1), NullOr<IPAddressUnified>(), U8(""))
                << "Enabling Host verification for connection with url " << url.url.UTextWithFragment();
        // Host names are verified (the options' default), as the audit line says.
        options.verifyCallback = nullptr;
        credentials = LoadClientAuthCredentials();
        if (!credentials) credentials = LoadLegacyClientAuthCredentials();
        if (credentials) {
            options.clientCertificate = credentials->certificate.Get();
            options.privateKey = credentials->privateKey.Get();
            options.extraChainCertificate = credentials->caCertificate.Get();
            options.trustedCertificate = credentials->caCertificate.Get();
        }
    }
    if (requireTLS12) options.requireTLS12 = DeploymentRequiresTLS12();

    if (parentPath) {
        static const std::string relayAgent = std::string("KIVRelay ") + KIVProduct::cVersionText;
        options.userAgent = HTTPText::Ref(relayAgent);
        options.reuseConnection = m_poolEnabled;
        std::unique_ptr<PoolableHTTPConnection> found;
        {
            std::lock_guard<std::mutex> lock(m_poolMutex);
            while (!m_pool.empty() && !found) {
                std::unique_ptr<PoolableHTTPConnection> front = std::move(m_pool.front());
                m_pool.pop_front();
                if (url.IsConnectionUsable(front.get())) found = std::move(front);
            }
        }
        if (found) {
            found->credentials = std::move(credentials);
            found->options = std::move(options);
            return found;
        }
    }
    return std::make_unique<PoolableHTTPConnection>(url.url, std::move(credentials), options);
}

void RelayHTTPRequester::RequestImpl(const HTTPMethod& method, const URL& url, HTTPResponseReceiver& receiver,
                                     DataReader& body, uint64_t bodySize, const HTTPHeaders& headers,
                                     NullOrConstRef<Interruptor> interruptor, bool downstream, bool requireTLS12,
                                     const HTTPRequestOptions& options) const
{
    RequestedUrl requested(url, options.persistentSocket);
    RequestImpl(method, requested, receiver, body, bodySize, headers, interruptor, downstream, requireTLS12, options);
}

void RelayHTTPRequester::RequestImpl(const HTTPMethod& method, RequestedUrl& url, HTTPResponseReceiver& receiver,
                                     DataReader& body, uint64_t bodySize, const HTTPHeaders& headers,
                                     NullOrConstRef<Interruptor> interruptor, bool downstream, bool requireTLS12,
                                     const HTTPRequestOptions& options) const
{
    // The label is built in this thread's kept text: the timer copies it.
    thread_local std::string label;
    const ConstData name = method.Name();
    const UStringRef<UTF8> text = url.url.UTextWithFragment();
    label.assign(name.Chars(), name.Length())
        .append(1, ' ')
        .append(reinterpret_cast<const char*>(text.begin()), text.SizeInBytes());
    const ScopedTimer timer(HTTPText::Ref(label));
    RelayHTTPRequesterResponseReceiver relayReceiver(*this);
    HTTPResponseTee2 tee;
    HTTPResponseReceiver* target = &receiver;
    bool follow = true;
    if (url.isParent) {
        if (!url.isHttps) {
            bool https;
            {
                std::lock_guard<std::mutex> lock(m_httpsMutex);
                https = m_useHttps;
            }
            // Unchanged when https is off: the URL's facts stand as computed.
            if (https) url = MakeURLHttpsIfRequested(url.url, https);
        }
        target = &tee(relayReceiver, receiver);
        follow = false;
    }

    std::unique_ptr<PoolableHTTPConnection> connection;
    try {
        connection = AcquireConnection(url, interruptor, downstream, requireTLS12);
        HTTPRequestOptions& own = connection->options;
        if (!options.range.Ref().IsEmpty()) own.range = options.range;
        if (options.inactivityTimeout.Microseconds() != 0) own.inactivityTimeout = options.inactivityTimeout;
        own.verifyPeer = options.verifyPeer;
        if (options.trustedCertificateFile) {
            own.SetTrustedCertificate(options.trustedCertificateFile);
            own.verifyHost = options.verifyHost;
            own.verifyCallback = options.verifyCallback;
            own.verifyCallbackArgument = options.verifyCallbackArgument;
        }
        if (options.persistentSocket) {
            own.persistentSocket = true;
            own.reuseConnection = true;
        }
        own.followRedirects = follow;
        HTTPRequest(connection->sender, method, url.url, body, bodySize, *target, own, headers);
    } catch (const UnexpectedHTTPResponse&) {
        // A status the caller did not take is still the parent's answer: the roads that wait on it ask again.
        if (url.isParent) NoteParentAnswered();
        if (options.persistentSocket) DestroyConnectionClosingSocket(connection);
        throw;
    } catch (...) {
        if (options.persistentSocket) DestroyConnectionClosingSocket(connection);
        throw;
    }
    if (url.isParent) NoteParentAnswered();

    if (!headers.ValueOrEmpty(U8("x-kiv-persistentrelay-header")).IsEmpty()) {
        std::unique_ptr<PoolableHTTPConnection> previous;
        std::lock_guard<std::mutex> lock(m_persistentConnectionMutex);
        previous = std::move(m_persistentConnection);
        m_persistentConnection = std::move(connection);
        DestroyConnectionClosingSocket(previous);
    } else if (m_poolEnabled && url.isParent) {
        connection->lastUsed = Instant::Now();
        std::unique_ptr<PoolableHTTPConnection> oldest;
        {
            std::lock_guard<std::mutex> lock(m_poolMutex);
            m_pool.push_front(std::move(connection));
            if (m_pool.size() > cMaxPooledConnections) {
                oldest = std::move(m_pool.back());
                m_pool.pop_back();
            }
        }
        // Closed outside the lock: a TLS connection's close sends its alert.
        oldest.reset();
    }
}

void RelayHTTPRequester::GarbageCollect() { GarbageCollect(Instant::Now()); }

void RelayHTTPRequester::GarbageCollect(Instant now)
{
    const int64_t limit = int64_t(RelaySetting("HTTPRequester", "ParentConnectionCleanupIntervalSeconds", 60)) * 1000000;
    std::lock_guard<std::mutex> lock(m_poolMutex);
    for (auto it = m_pool.begin(); it != m_pool.end();) {
        if ((now - (*it)->lastUsed).Microseconds() > limit)
            it = m_pool.erase(it);
        else
            ++it;
    }
}

void RelayHTTPRequester::ScheduleTasks(TaskScheduler& scheduler)
{
    if (m_poolEnabled)
        scheduler.Every("KIVRelay", "HTTPRequester", "ParentConnectionCleanupIntervalSeconds")
            .Units(TimeInterval::Second())
            .Default(60 * TimeInterval::Second())
            .Name("GarbageCollectParentConnections")
            .Run([this](const UnixPlatform::Event&) { GarbageCollect(); });
    if (m_openParent) {
        scheduler.Whenever(m_persistentEvent)
            .Name("OpenRelayPersistentConnectionTask")
            .Run([this](const UnixPlatform::Event&) { OpenRelayPersistentConnectionTask(); });
        m_persistentEvent.SetEvent();
    }
}

void RelayHTTPRequester::OpenDMZConnection(const URL&)
{
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "DMZ connection is not supported on this platform";
}

void RelayHTTPRequester::OpenRelayPersistentConnection(const URL& parentURL, uint64_t computerId)
{
    std::lock_guard<std::recursive_mutex> lock(m_persistentMutex);
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "OpenPersistentConnection request received from client ID = "
                                              << computerId;
    auto pending = std::make_unique<RelayPersistentHandler::RelayPersistentHandlerOptions>();
    pending->url = HttpsForm(parentURL.UTextWithFragment()).UTextWithFragment();
    pending->computerId = computerId;
    pending->queue = &m_queue;
    m_pending = std::move(pending);
    m_persistentEvent.SetEvent();
}

void RelayHTTPRequester::OpenRelayPersistentConnectionTask()
{
    uint32_t attempt = 0;
    while (attempt <= m_retryLimit) {
        const UnixPlatform::Event* woken = UnixPlatform::WaitForTwoEvents(
            m_stop, m_persistentEvent, TimeInterval(int64_t(m_retryInterval) * 1000000));
        if (woken == &m_stop) return;
        if (woken == &m_persistentEvent) attempt = 0;
        std::lock_guard<std::recursive_mutex> lock(m_persistentMutex);
        if (!m_pending) {
            auto pending = std::make_unique<RelayPersistentHandler::RelayPersistentHandlerOptions>();
            pending->url = HttpsForm(ReadLocalClientParentURLText().Ref()).UTextWithFragment();
            pending->computerId = m_localComputerId;
            pending->queue = &m_queue;
            m_pending = std::move(pending);
        }
        if (IsLogging(U8("debug"))) {
            LogStreamHandler line(U8("debug"), U8(""));
            line << "Request Relay persistent connection to " << m_pending->url;
            if (attempt != 0) line << " - Attempt " << attempt;
        }
        // Reset before the attempt, not after: the new handler may fail and ask for a reconnect before this
        // thread gets back, and a reset after the attempt would lose that request.
        m_persistentEvent.ResetEvent();
        const HTTP::StatusCode status = OpenRelayPersistentConnection();
        if (status == 200) return;
        if (status == 404) break;
        ++attempt;
    }
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "Stopping to request Relay persistent connection";
}

HTTP::StatusCode RelayHTTPRequester::OpenRelayPersistentConnection()
{
    HTTPHeaders headers;
    headers.Add(U8("x-kiv-persistent-connection"), U8("1"));
    headers.Add(U8("x-kiv-persistent-header"), U8("1"));
    headers.Add(U8("x-kiv-persistentrelay-header"), U8("1"));
    headers.Add(U8("x-tavrix-itclient-computerid"), HTTPText::Ref(std::to_string(m_pending->computerId)));
    HTTPRequestOptions options;
    options.persistentSocket = true;
    const std::string url = HTTPText::Std(m_pending->url.Ref());
    try {
        m_persistentHandler.reset();
        HTTPResponse response;
        HTTPResponseMaker maker;
        RequestImpl(HTTPMethod::GET, URL(m_pending->url.Ref()), maker(response), DataReader::Empty(), 0, headers,
                    NullOrConstRef<Interruptor>(), false, true, options);
        std::unique_ptr<PoolableHTTPConnection> kept;
        {
            std::lock_guard<std::mutex> lock(m_persistentConnectionMutex);
            kept = std::move(m_persistentConnection);
        }
        if (response.status != 200) {
            Critical("Failed to open Relay persistent connection with " + url +
                     " - Error: " + HTTPText::Std(ReasonPhrase(response.status)));
            DestroyConnectionClosingSocket(kept);
            return response.status;
        }
        uint32_t frequency = 0;
        const UStringRef<UTF8> value = response.headers.ValueOrEmpty(U8("x-tavrix-persistent-hb-frequency"));
        if (TryReadAsciiDecimalNumeral(ConstData(value.begin(), value.end()), frequency) != ReadNumeralResult::success)
            frequency = 0;
        m_persistentHandler = std::make_unique<RelayPersistentHandler>(std::move(kept), *m_pending->queue, m_stop,
                                                                       m_persistentEvent, frequency);
        Critical("Relay persistent connection with " + url + " opened (heartbeat frequency to " +
                 std::to_string(frequency) + " seconds)");
        return 200;
    } catch (...) {
        Critical("An error occurred while opening a relay persistent connection to " + url + ": " +
                 HTTPText::Std(MakeDiagnosticMessage().Ref()));
        return 500;
    }
}
