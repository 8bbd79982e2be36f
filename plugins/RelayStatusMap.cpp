#include "plugins/RelayStatusMap.h"

#include <limits>
#include <string>

#include "formats/JSONExceptions.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "notify/TryParseJSONBody.h"
#include "registration/SenderIdentity.h"

void JSONSerialize(JSONWriter& ar, const RelayStatusMap& map)
{
    ar.BeginArray();
    for (const auto& relay : map) {
        ar.BeginObject();
        JSONSerialize(ar, "ComputerID", relay.first);
        ar.AddKey(U8("Status"));
        ar.BeginArray();
        for (const auto& site : relay.second) {
            ar.BeginObject();
            JSONSerialize(ar, "SiteURL", site.first);
            JSONSerialize(ar, "SiteVersion", site.second);
            ar.EndObject();
        }
        ar.EndArray();
        ar.EndObject();
    }
    ar.EndArray();
}

void JSONSerialize(const SharingPtr<JSONValue>& ar, RelayStatusMap& map)
{
    for (const SharingPtr<JSONValue>& relay : Get<JSONArray>(*ar).values) {
        int64_t computerId = 0;
        JSONSerialize(relay, "ComputerID", computerId);
        if (computerId < 0) throw NumeralTooLarge();
        const JSONArray& sites = Get<JSONArray>(*JSONMember(relay, "Status"));
        RelaySiteVersions& entry = map[static_cast<uint64_t>(computerId)];
        for (const SharingPtr<JSONValue>& site : sites.values) {
            CopiedUString<UTF8> url;
            uint32_t version = 0;
            JSONSerialize(site, "SiteURL", url);
            JSONSerialize(site, "SiteVersion", version);
            entry[url] = version;
        }
    }
}

IncomingRelayStatusPlugIn::IncomingRelayStatusPlugIn(SharedRelayStatusMap& map)
    : HTTPPlugIn(U8("relay-status"), ThreadPerRequest), m_map(map)
{
}

IncomingRelayStatusPlugIn::IncomingRelayStatusPlugIn(SharedRelayStatusMap& map, bool authenticating,
                                                     ClientRegistrationList& registrations)
    : HTTPPlugIn(U8("relay-status"), ThreadPerRequest), m_map(map), m_registrations(authenticating ? &registrations : nullptr)
{
}

IncomingRelayStatusPlugIn::~IncomingRelayStatusPlugIn() = default;

void IncomingRelayStatusPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    HTTPRequestParameters& request = *channel->Parameters();
    HTTPResponseReceiver& answer = channel->Response();
    if (request.method != HTTPMethod::POST) {
        StartReceiveAndEnd(answer, HTTPResponse(405, U8("")));
        return;
    }
    // A child's malformed post is its error: 400 (413 past the bound), the shared map untouched, rather than a
    // reset link.
    RelayStatusMap posted;
    if (!ReadJSONBody(*channel, Name(), [&](const SharingPtr<JSONValue>& value) { JSONSerialize(value, posted); }))
        return;
    if (m_registrations != nullptr) {
        const NullOr<uint64_t> sender = CertifiedComputerID(request.connection);
        for (auto relay = posted.begin(); relay != posted.end();) {
            if (!sender.IsNull() && IsSenderOrBelowIt(*m_registrations, sender.Value(), relay->first)) {
                ++relay;
                continue;
            }
            if (IsLogging(U8("critical")))
                LogStreamHandler(U8("critical"), U8(""))
                    << "Relay status from " << HTTPText::AddressText(request.clientAddress) << " names computer "
                    << relay->first << ", neither the sender nor below it: entry ignored";
            relay = posted.erase(relay);
        }
    }
    auto shared = m_map.Acquire();
    for (auto& relay : posted) (*shared)[relay.first] = std::move(relay.second);
    StartReceiveAndEnd(answer, HTTPResponse(200, U8("")));
}
