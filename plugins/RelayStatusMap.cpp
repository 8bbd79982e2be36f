#include "plugins/RelayStatusMap.h"

#include <limits>
#include <string>

#include "core/DataReader.h"
#include "formats/JSONExceptions.h"
#include "formats/JSONParser.h"
#include "http/server/HTTPPlugInInterface.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/ZlibFilter.h"
#include "registration/SenderIdentity.h"

namespace {

class BodyTooLarge {};

// Collects bytes up to the cap; one byte more throws BodyTooLarge.
class CappedCollector : public DataReceiver {
public:
    explicit CappedCollector(std::string& target) : m_target(target) {}
    using DataReceiver::Receive;
    void Start() override { m_target.clear(); }
    void Receive(ConstData data) override
    {
        if (m_target.size() + data.Length() > IncomingRelayStatusPlugIn::cMaximumBodySize) throw BodyTooLarge();
        m_target.append(data.Chars(), data.Length());
    }
    void ReceiveEnd() override {}

private:
    std::string& m_target;
};

bool IsDeflate(const UStringRef<UTF8>& value)
{
    static const char deflate[] = "deflate";
    if (value.SizeInUnits() != 7) return false;
    for (unsigned i = 0; i < 7; ++i) {
        const char c = static_cast<char>(value.begin()[i]);
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != deflate[i]) return false;
    }
    return true;
}

}  // namespace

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
    if (channel->GetContentLength() > cMaximumBodySize) {
        request.closeAfterResponse = true;
        StartReceiveAndEnd(answer, HTTPResponse(413, U8("")));
        return;
    }
    std::string body;
    // A child's malformed post is its error: 400, the shared map untouched, rather than a reset link.
    RelayStatusMap posted;
    try {
        CappedCollector collector(body);
        if (IsDeflate(request.headers.ValueOrEmpty(U8("Content-Encoding")))) {
            ZlibDataMaker inflater(ZlibFilter::inflateZlib);
            ReadReader(*channel, inflater(collector));
        } else {
            ReadReader(*channel, collector);
        }
        const auto* p = reinterpret_cast<const uint8_t*>(body.data());
        JSONSerialize(ParseJSONToTree(UStringRef<UTF8>(p, p + body.size())), posted);
    } catch (const BodyTooLarge&) {
        StartReceiveAndEnd(answer, HTTPResponse(413, U8("")));
        return;
    } catch (const ZlibException&) {
        StartReceiveAndEnd(answer, HTTPResponse(400, U8("")));
        return;
    } catch (const HTTPPlugInAbortException&) {
        throw;
    } catch (const HTTPPlugInTimeoutException&) {
        throw;
    } catch (const DebuggableException&) {
        StartReceiveAndEnd(answer, HTTPResponse(400, U8("")));
        return;
    }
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
