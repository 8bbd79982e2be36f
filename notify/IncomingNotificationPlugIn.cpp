#include "notify/IncomingNotificationPlugIn.h"

#include <netdb.h>

#include <string>

#include "core/IPAddressText.h"
#include "formats/URLInfo.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "notify/NotifyText.h"
#include "notify/TryParseJSONBody.h"
#include "platform/SocketIPAddressNode.h"
#include "registration/ClientRegisterConfiguration.h"

namespace {

void Answer(HTTPPlugInInterface& channel, HTTP::StatusCode status)
{
    StartReceiveAndEnd(channel.Response(), HTTPResponse(status, U8("")));
}

}  // namespace

IncomingNotificationPlugIn::IncomingNotificationPlugIn(IncomingNotificationQueue& queue, PeerTest peerTest)
    : HTTPPlugIn(U8("notify"), ThreadPerRequest), m_queue(queue),
      m_peerTest(peerTest ? std::move(peerTest) : PeerTest(&IsParentOrLoopback))
{
}

namespace {

// Whether the peer is one of the addresses the URL's host resolves to.
bool IsHostOf(const URL& url, const IPAddressUnified& peer)
{
    if (url.UTextWithFragment().IsEmpty())
        return false;
    const std::string host = TextOf(URLInfo(url).UnbracketedHost());
    if (host.empty())
        return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0)
        return false;
    bool found = false;
    for (const addrinfo* r = results; r != nullptr && !found; r = r->ai_next) {
        IPAddressUnified address(SocketIPAddressNode(r, 0, false), true);
        address.unmapToIPV4();
        found = address == peer;
    }
    ::freeaddrinfo(results);
    return found;
}

}  // namespace

bool IncomingNotificationPlugIn::IsParentOrLoopback(HTTPPlugInInterface& channel)
{
    IPAddressUnified peer = channel.GetClientIPAddress();
    peer.unmapToIPV4();
    if (peer.isLoopbackAddress())
        return true;
    // The parent as the upstream requester knows it, and as registrations are forwarded to it.
    return IsHostOf(URL(ReadLocalClientParentURLText().Ref()), peer) ||
           IsHostOf(ClientRegisterConfiguration().ParentRelayURL(), peer);
}

void IncomingNotificationPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    if (channel->Parameters()->method != HTTPMethod(ConstData("POST")))
        return Answer(*channel, 405);
    if (!m_peerTest(*channel)) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8(""))
                << "Refused a relay notification from " << BytesText(IPAddressToText(channel->GetClientIPAddress()))
                << ": only the parent relay may send notifications";
        return Answer(*channel, 403);
    }
    RelayNotification notification;
    if (!ReadJSONBody(*channel, Name(), [&](const SharingPtr<JSONValue>& body) { JSONSerialize(body, notification); }))
        return;
    m_queue.Queue(notification);
    Answer(*channel, 200);
}
