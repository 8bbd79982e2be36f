#pragma once

// HTTPRequestOptions: what shapes one outgoing transfer (time-outs, the stop check, progress, the download
// throttle, proxy, server and client TLS trust, User-Agent, protocol switches). Callers start from the
// default value, change what they need and hand it to HTTPRequestSender, which keeps a reference and reads
// it at every transfer. OpenSSL objects, the interruptor and the progress receiver are not owned: whoever
// sets them keeps them alive while the options are used.

#include <cstdint>

#include <openssl/ssl.h>

#include "core/NullOr.h"
#include "http/server/HTTPThrottleSettings.h"
#include "platform/FileLocation.h"
#include "platform/Interruptor.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/time/TimeInterval.h"

class ProgressReceiver {
public:
    virtual ~ProgressReceiver() = default;
    // The fraction of the work done, 0.0 to 1.0 for an upload of known size.
    virtual void ReceiveProgress(double) {}
};

// An HTTP proxy as SetProxy reads it; the relay's form over its settings is in the proxy configuration.
class ProxyInfo {
public:
    virtual ~ProxyInfo() = default;
    virtual UStringRef<UTF8> GetProxyServer() const = 0;
    virtual UStringRef<UTF8> GetProxyUser() const = 0;
    virtual AutoUString<UTF8> GetProxyPass() const = 0;
    virtual int GetProxyPort() const = 0;
    virtual UStringRef<UTF8> GetProxyAuthMethod() const = 0;
    virtual UStringRef<UTF8> GetProxyExceptionList() const = 0;
    virtual bool GetProxyUseForDownstream() const = 0;
    virtual bool GetProxyUseSecureTunnel() const = 0;
};

// Whether the requester tries https first: 1 https only, 2 https then the caller's URL, anything else the
// caller's URL unchanged.
enum SecureTransferProtocolUsage : int32_t {
    cSecureTransferNone = 0,
    cSecureTransferHTTPSOnly = 1,
    cSecureTransferHTTPSThenHTTP = 2,
    cSecureTransferAsGiven = 3,
};

using VerifyCallback = bool (*)(X509_STORE_CTX*, void*);

class HTTPRequestOptions {
public:
    // Reads HTTPRequestSender / Connect / TimeoutSeconds (default 10) for the connect time-out.
    HTTPRequestOptions();

    HTTPRequestOptions& SetProxy(const ProxyInfo& info);
    HTTPRequestOptions& SetTrustedCertificate(const NullOr<FileLocation>& file);

    CopiedUString<UTF8> userAgent;
    bool reuseConnection = false;
    TimeInterval connectTimeout;
    TimeInterval inactivityTimeout = 30 * TimeInterval::Second();
    CopiedUString<UTF8> range;
    const Interruptor* interruptor;
    HTTPThrottleSettings throttleSettings;
    CopiedUString<UTF8> userName;
    CopiedUString<UTF8> password;
    NullOr<FileLocation> trustedCertificateFile;
    X509* clientCertificate = nullptr;
    X509* extraChainCertificate = nullptr;
    EVP_PKEY* privateKey = nullptr;
    VerifyCallback verifyCallback = nullptr;
    void* verifyCallbackArgument = nullptr;
    bool verifyPeer = true;
    bool verifyHost = true;
    X509* trustedCertificate = nullptr;
    CopiedUString<UTF8> proxy;
    bool proxyTunnel = false;
    CopiedUString<UTF8> proxyExceptions;
    CopiedUString<UTF8> proxyAuthMethods;
    ProgressReceiver* progressReceiver;
    bool followRedirects = true;
    bool requireTLS12 = false;
    SecureTransferProtocolUsage transferProtocolUsage = cSecureTransferAsGiven;
    bool persistentSocket = false;
    NullOr<unsigned long> noSignal;
    // libcurl's receive buffer in bytes (it caps it at 10 MiB); 0 keeps its default of 16 KiB.
    long receiveBufferSize = 0;

    // An inactivity time-out equal to it is never checked.
    static const TimeInterval NoTimeout;
    // The defaults of interruptor and progressReceiver: one that never reports a stop and one that ignores
    // progress. Both are constant-initialised, so options built during static start-up may point at them.
    static inline const Interruptor uninterruptor{};
    static inline ProgressReceiver unprogressReceiver{};
};

// "{user}:{pass}@{server}" with user and password percent-encoded (unreserved bytes stay).
AutoUString<UTF8> ProxyString(const UStringRef<UTF8>& user, const UStringRef<UTF8>& password,
                              const UStringRef<UTF8>& server);
