#pragma once
// RelayHTTPServer: the server core with the relay's request policy in its four hooks.
//
// Policy (AllowRequest): in authenticating mode every request, and outside it the requests of plug-ins that
// accept only HTTPS, pass the certificate policy (AllowAuthenticatingRequest): TLS required; then loopback
// clients, plug-ins that need no valid certificate, server signing certificates and plug-ins that need no
// descendant are allowed; otherwise the certificate must verify against the trust store and name a computer
// below this relay. Each connection's certificate is verified once (its mark: 0 unchecked, 1 valid, 2 invalid).
//
// The server answers itself (ProcessExternalRequest) the persistent-connection requests (with persistent
// connections enabled; under the certificate policy, so only over TLS, and handed to the registry when it keeps
// them), the DMZ persistent requests (403: no DMZ connection exists here) and the notice that the relay's own
// client certificate was refreshed (its HTTPS context is rebuilt).
//
// The client address used by the policy is the connected peer's. "x-kiv-dmz-address" replaces it only on
// connections from a trusted forwarding proxy (http/server/plugin/HTTPPlugInInterface.h), as "X-Forwarded-For" does.
//
// Trust: the root, registrar and owner certificates of each authorised signer of the deployment masthead, read
// when the server is built (a new masthead counts at the next start). A certificate of a computer the revocation
// store lists as indirectly revoked is invalid. The chain is verified in the TLS handshake, on its thread (the
// server installs its trust as the HandshakeCertificateCheck); the policy takes that verdict and verifies on the
// loop only a session that has none.
//
// Action-site epoch: a new request asks KIVRelayEpoch whether the epoch changed, until a change is marked, at most
// once a second (KIVRelayEpochCheck): the requests between take the last answer without a stat or settings read,
// so a change written on disk is seen within a second. The next pumping pass closes the writing connections and
// deletes every action and mailbox, the server loop waiting for it. A failed check or deletion is logged and the
// request goes on; the stored copy is then unchanged, so the change is seen again at the next check.

#include <atomic>

#include <memory>

#include "http/server/loop/HTTPServer.h"
#include "notify/PersistentConnectionRegistry.h"
#include "registration/ClientRegistrationList.h"
#include "relay/program/ClientCertificateTrust.h"
#include "relay/program/KIVRelayEpoch.h"

class MailboxState;
class ServiceDownloadManager;

class RelayHTTPServer : public HTTPServer {
public:
    RelayHTTPServer(const HTTPServerConfiguration& configuration, const HTTPPlugInDispatch& registry,
                    UnixPlatform::Event& stopEvent, ServerSocketVector& sockets,
                    ClientRegistrationList& registrations, MailboxState& mailbox,
                    ServiceDownloadManager& downloads, PersistentConnectionRegistry& persistentConnections,
                    bool authenticating);
    ~RelayHTTPServer() override;

    RequestAllowedErrorCode AllowAuthenticatingRequest(const HTTPRequestPtr& request, HTTPPlugIn* plugIn);
    bool IsValidCertificate(const ConnectedSocket& connection) const;

    // The computer ID the connection's client certificate names once the certificate policy found it valid;
    // 0 before that, for an invalid certificate or one without a decimal "ComputerID:" name (the persistent
    // registry's reader of certified IDs).
    static uint64_t CertifiedComputerID(const ConnectedSocket& connection);

    // The relay's own client certificate (sent with its CA certificate) and key, or null with a "critical" line
    // when one of the files is missing or unreadable.
    static std::shared_ptr<SSL_CTX> HttpServerSslContext(const HTTPServerConfiguration& configuration);

    // "x-kiv-dmz-address", when present, non-empty and sent by a trusted forwarding proxy, becomes the request's
    // client address.
    static void UpdateSourceAddressForDMZRequest(const HTTPRequestPtr& request);
    bool IsDMZConnectionOpen() const { return false; }
    void GarbageCollectPlumberServer() {}

protected:
    void OnNewRequest(const HTTPRequestPtr& request) override;
    void OnPumpingSockets() override;
    RequestAllowedErrorCode AllowRequest(const HTTPRequestPtr& request, HTTPPlugIn* plugIn) override;
    bool ProcessExternalRequest(const HTTPRequestPtr& request, const std::atomic<bool>& stopFlag,
                                const HTTPServerConfiguration& configuration) override;

private:
    UnixPlatform::Event& m_stopEvent;
    ClientRegistrationList& m_registrations;
    MailboxState& m_mailbox;
    ServiceDownloadManager& m_downloads;
    PersistentConnectionRegistry& m_persistentConnections;
    bool m_epochChanged = false;
    KIVRelayEpochCheck m_epochCheck;
    // Also the handshakes' certificate check while this server lives.
    std::shared_ptr<const ClientCertificateTrust> m_trust;
    const bool m_authenticating;
};

// The mark values of ConnectedSocket::CertificateMark.
inline constexpr uint32_t cCertificateUnchecked = 0;
inline constexpr uint32_t cCertificateValid = 1;
inline constexpr uint32_t cCertificateInvalid = 2;
