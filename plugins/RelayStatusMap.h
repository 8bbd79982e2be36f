#pragma once

// The relay-status map: for each relay (computer ID) the site URLs it holds with their versions. Child relays
// post theirs to "relay-status" (IncomingRelayStatusPlugIn), whose entries replace the shared map's whole per
// relay; the status task adds this relay's own entry and posts the map to the parent. One shared map,
// in a MutexGuarded, made by the relay body.
//
// JSON: [{"ComputerID":n,"Status":[{"SiteURL":"...","SiteVersion":v},...]},...], relays and sites in order.

#include <cstdint>
#include <map>
#include <memory>

#include "core/MutexGuarded.h"
#include "formats/JSONSerialize.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "notify/TryParseJSONBody.h"
#include "text/CopiedUString.h"

class ClientRegistrationList;

using RelaySiteVersions = std::map<CopiedUString<UTF8>, uint32_t>;
using RelayStatusMap = std::map<uint64_t, RelaySiteVersions>;
using SharedRelayStatusMap = MutexGuarded<RelayStatusMap>;

// A computer ID above 2^63 - 1 throws NumeralTooLarge.
void JSONSerialize(JSONWriter& ar, const RelayStatusMap& map);
// Adds to the map (not cleared first): a computer ID named twice merges its sites, a site named twice keeps
// the later version. NoSuchJSONValue, JSONTypeMismatch, NumeralTooLarge; what was read before stays.
void JSONSerialize(const SharingPtr<JSONValue>& ar, RelayStatusMap& map);

class IncomingRelayStatusPlugIn : public HTTPPlugIn {
public:
    // Raw and inflated bodies above this are refused (413): the bound of every JSON body.
    static constexpr uint64_t cMaximumBodySize = cMaxJSONBodyBytes;

    // Every posted entry is taken.
    explicit IncomingRelayStatusPlugIn(SharedRelayStatusMap& map);
    // Authenticating: a child reports only itself and the relays below it (its certificate names it), so no
    // child overwrites another's entry; the other entries are dropped with a critical line.
    IncomingRelayStatusPlugIn(SharedRelayStatusMap& map, bool authenticating, ClientRegistrationList& registrations);
    ~IncomingRelayStatusPlugIn() override;

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    bool RequireDescendant() const override { return false; }

private:
    SharedRelayStatusMap& m_map;
    ClientRegistrationList* const m_registrations = nullptr;  // set when authenticating
};
