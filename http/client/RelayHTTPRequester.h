#pragma once

// RelayHTTPRequester: the relay's HTTPRequester for everything it asks of its parent (and for the other
// requests of the components that hold it). Its RequestImpl builds the options from the relay's settings
// (User-Agent, time-outs, download throttle, proxy, client TLS credentials), keeps a pool of open
// connections to the parent, switches parent requests to https after a 301 or 403 and back after
// "x-tavrix-authenticating: false", and keeps the connection of a persistent request for the persistent
// connection to the parent (RelayPersistentHandler).
//
// Upward links (the relay installs them, see RelayUpstreamHooks.h): the gather options' download throttle,
// the incoming notification queue, the deployment masthead's TLS 1.2 requirement.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "formats/URLInfo.h"
#include "http/client/HTTPRequester.h"
#include "http/client/PoolableHTTPConnection.h"
#include "http/client/RelayPersistentHandler.h"
#include "http/client/RelayUpstreamHooks.h"
#include "platform/Event.h"
#include "platform/Interruptor.h"
#include "platform/TaskScheduler.h"
#include "settings/KeptAtGeneration.h"

class RelayHTTPRequester : public HTTPRequester {
public:
    // Idle parent connections kept at most. A burst of parallel parent requests would otherwise leave one
    // open socket (and its libcurl and TLS state) for each of them until the clean-up; the oldest idle one
    // is closed when a returned connection would go beyond this.
    static constexpr size_t cMaxPooledConnections = 32;

    class RequestedUrl {
    public:
        RequestedUrl(const URL& url, bool persistent);
        RequestedUrl& operator=(const URL& url);

        bool IsProxyAgentNotifyPort(uint64_t port) const;
        bool MatchesUHost(const UStringRef<UTF8>& host) const;
        bool IsConnectionUsable(const PoolableHTTPConnection* connection) const;
        static bool AuthorityMatch(const URLInfo& a, const URLInfo& b);

        URL url;
        URLAuthorityFacts facts;  // of url
        URL parentURL;
        bool isParent = false;
        bool isHttps = false;
        bool persistent = false;

    private:
        void CacheValues();
    };

    RelayHTTPRequester(DownloadThrottleSource& throttle, uint64_t localComputerId, IncomingNotificationSink& queue,
                       const UnixPlatform::Event& stop);
    ~RelayHTTPRequester() override;

    std::unique_ptr<PoolableHTTPConnection> AcquireConnection(const RequestedUrl& url,
                                                              NullOrConstRef<Interruptor> interruptor, bool downstream,
                                                              bool requireTLS12) const;
    void GarbageCollect();
    // Destroys pooled connections idle longer than the clean-up interval at the given time.
    void GarbageCollect(Instant now);
    void ScheduleTasks(TaskScheduler& scheduler);

    // Records a pending request for a persistent connection and wakes the opening task.
    void OpenRelayPersistentConnection(const URL& parentURL, uint64_t computerId);
    // The body of the opening task: a run of attempts.
    void OpenRelayPersistentConnectionTask();
    // One attempt; the caller holds the persistent mutex and there is a pending request. The parent's status,
    // or 500 when the attempt failed with an exception.
    HTTP::StatusCode OpenRelayPersistentConnection();

    void OpenDMZConnection(const URL&);
    void OpenDMZConnections() {}
    void GarbageCollectDMZConnections() {}
    bool IsDMZChildConnectionOpen(const URL&) const { return false; }

    bool UseHttps() const;
    size_t PooledConnections() const;
    // How many times the proxy settings were read for a request's options.
    uint64_t ProxySettingsReads() const { return m_proxySettingsReads.load(std::memory_order_relaxed); }
    // How many times the throttle's values were read for a request's options.
    uint64_t ThrottleSettingsReads() const { return m_throttleSettingsReads.load(std::memory_order_relaxed); }
    const UnixPlatform::Event& PersistentEvent() const { return m_persistentEvent; }

protected:
    void RequestImpl(const HTTPMethod& method, const URL& url, HTTPResponseReceiver& receiver, DataReader& body,
                     uint64_t bodySize, const HTTPHeaders& headers, NullOrConstRef<Interruptor> interruptor,
                     bool downstream, bool requireTLS12, const HTTPRequestOptions& options) const override;

private:
    void RequestImpl(const HTTPMethod& method, RequestedUrl& url, HTTPResponseReceiver& receiver, DataReader& body,
                     uint64_t bodySize, const HTTPHeaders& headers, NullOrConstRef<Interruptor> interruptor,
                     bool downstream, bool requireTLS12, const HTTPRequestOptions& options) const;

    // The proxy part of a request's options. Kept while the settings store's trusted generation stands (see
    // KeptAtGeneration) and only when no proxy is used: a proxy's password is looked up at each request.
    struct ProxyOptions {
        CopiedUString<UTF8> proxy;
        CopiedUString<UTF8> exceptions;
        bool tunnel = false;
        CopiedUString<UTF8> authMethods;
    };
    void SetProxyOptions(HTTPRequestOptions& options, bool downstream) const;

    DownloadThrottleSource& m_throttle;
    KeptAtGeneration<HTTPThrottleSettings> m_throttleSettings;
    mutable std::atomic<uint64_t> m_throttleSettingsReads{0};
    KeptAtGeneration<ProxyOptions> m_proxyOptions[2];  // by downstream
    mutable std::atomic<uint64_t> m_proxySettingsReads{0};
    EventInterruptor m_ownInterruptor;
    mutable std::mutex m_httpsMutex;
    mutable bool m_useHttps = false;
    mutable std::mutex m_poolMutex;
    mutable std::list<std::unique_ptr<PoolableHTTPConnection>> m_pool;  // front: most recently returned
    bool m_poolEnabled;
    const UnixPlatform::Event& m_stop;
    uint64_t m_localComputerId;
    IncomingNotificationSink& m_queue;
    std::unique_ptr<RelayPersistentHandler> m_persistentHandler;
    mutable std::mutex m_persistentConnectionMutex;
    mutable std::unique_ptr<PoolableHTTPConnection> m_persistentConnection;
    bool m_openParent;
    std::unique_ptr<RelayPersistentHandler::RelayPersistentHandlerOptions> m_pending;
    std::recursive_mutex m_persistentMutex;
    uint8_t m_retryLimit;
    uint32_t m_retryInterval;
    UnixPlatform::Event m_persistentEvent;

    friend class RelayHTTPRequesterResponseReceiver;
};
