#pragma once

// The change notices one relay passes to a child relay in one message: the action site's new version, new
// versions of local and external sites and of computers' mailboxes, downloads that became available, fast
// questions and forwarded client commands. Posted as deflated JSON to a child's "/notify", carried over a
// held connection, turned into single commands for older children, and kept per route while it waits.

#include <cstdint>
#include <map>
#include <set>

#include "core/ManyVersion.h"
#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "formats/JSONSerialize.h"
#include "formats/URL.h"
#include "notify/ForwardedClientNotification.h"
#include "notify/SerializedFastQuestion.h"

class RelayNotification {
public:
    // Nothing is compared by version: what the other record holds replaces this one's; sets are united,
    // keeping the element already present.
    void CombineWith(const RelayNotification& other);
    // The same content as single commands for a child that cannot read this record; mailboxes and
    // queries are not carried.
    std::set<ForwardedClientNotification> MakePreVarnelNotifications() const;
    bool Empty() const;

    NullOr<ManyVersion> actionSite;
    std::map<URL, ManyVersion> localSites;
    std::map<URL, uint32_t> externalSites;
    std::map<uint64_t, ManyVersion> mailboxes;
    std::set<uint32_t> indexedDownloads;
    std::set<OpenSSLHashValue> dynamicDownloads;
    std::set<SerializedFastQuestion> queries;
    std::set<ForwardedClientNotification> forwarded;
};

bool operator==(const RelayNotification& a, const RelayNotification& b);

void JSONSerialize(JSONWriter& ar, const RelayNotification& value);
// Throws JSONTypeMismatch, NoSuchJSONValue or NumeralTooLarge; the record is then partly filled.
void JSONSerialize(const SharingPtr<JSONValue>& ar, RelayNotification& value);
