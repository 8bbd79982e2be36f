#pragma once

// The functions that put one notification on its way: a client command to one computer (UDP and the held
// connection), a relay notification to a child relay or the proxy agent (the child's held connection, else a
// deflated JSON post to "/notify"), and the legacy request of a child relay before 9.0. Nothing is caught
// here: failures leave as exceptions for the calling task to log.

#include <cstdint>

#include "core/IPAddressUnified.h"
#include "formats/URL.h"
#include "http/client/HTTPRequester.h"
#include "notify/ClientNotification.h"
#include "notify/ForwardedClientNotification.h"
#include "notify/PersistentRelayConnections.h"
#include "notify/RelayNotification.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"

// Only the low 8 bits of the repeat count take effect.
void SendClientNotification(const ClientNotification& notification, const IPAddressUnified& address, uint32_t port,
                            uint32_t repeatCount, uint64_t computerID, PersistentRelayConnections& connections);

// The computer ID is the child relay's, or 0 for a receiver that is not one (the address is then not used).
// A child holding persistent connections gets the message over them; when none of those writes succeeds
// the notification is posted instead, so that a dead held connection does not lose it.
void SendBatchRelayNotification(const RelayNotification& notification, const URL& url, const HTTPRequester& requester,
                                const UnixPlatform::Event& stop, uint64_t computerID, const IPAddressUnified& address,
                                PersistentRelayConnections& connections);

// One GET of "/cgi-bin/qvtrennavar/ClientRegister.exe" with the command's query form; status 200 required.
void SendPreVarnelRelayNotification(const ForwardedClientNotification& command, const IPAddressUnified& address,
                                    uint32_t port, const HTTPRequester& requester);

// The options of the post to "/notify": the defaults, except that an https post to a child relay (computer ID
// not 0) trusts the CA certificate of the relay's own client credentials (ChildRelayTrustFile), verifies the
// chain and skips the host name check (children are addressed by IP; their certificates name computer IDs).
// Without that file the post keeps the defaults.
HTTPRequestOptions RelayNotificationPostOptions(const URL& url, uint64_t computerID);
// "__ClientCACertificate.crt" of the key storage, or the legacy CA file when only the legacy credentials are
// whole; the location whether or not a file is there.
FileLocation ChildRelayTrustFile();

// The deflated JSON document of the record.
std::string DeflatedRelayNotification(const RelayNotification& notification);
