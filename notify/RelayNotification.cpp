#include "notify/RelayNotification.h"

#include "crypto/OpenSSLHashValueJSON.h"
#include "notify/NotifyText.h"

void RelayNotification::CombineWith(const RelayNotification& other)
{
    if (!other.actionSite.IsNull())
        actionSite = other.actionSite;
    for (const auto& entry : other.localSites)
        localSites[entry.first] = entry.second;
    for (const auto& entry : other.externalSites)
        externalSites[entry.first] = entry.second;
    for (const auto& entry : other.mailboxes)
        mailboxes[entry.first] = entry.second;
    indexedDownloads.insert(other.indexedDownloads.begin(), other.indexedDownloads.end());
    dynamicDownloads.insert(other.dynamicDownloads.begin(), other.dynamicDownloads.end());
    queries.insert(other.queries.begin(), other.queries.end());
    forwarded.insert(other.forwarded.begin(), other.forwarded.end());
}

std::set<ForwardedClientNotification> RelayNotification::MakePreVarnelNotifications() const
{
    std::set<ForwardedClientNotification> result;
    if (!actionSite.IsNull())
        result.insert(ForwardedClientNotification(ClientNotification::ActionSite(actionSite.Value())));
    for (const auto& entry : localSites)
        result.insert(ForwardedClientNotification(ClientNotification::LocalSite(entry.first, entry.second)));
    for (const auto& entry : externalSites)
        result.insert(ForwardedClientNotification(ClientNotification::ExternalSite(entry.first, entry.second)));
    for (uint32_t id : indexedDownloads)
        result.insert(ForwardedClientNotification(ClientNotification::IndexedDownload(id)));
    for (const OpenSSLHashValue& hash : dynamicDownloads)
        result.insert(ForwardedClientNotification(ClientNotification::DynamicDownload(hash)));
    result.insert(forwarded.begin(), forwarded.end());
    return result;
}

bool RelayNotification::Empty() const
{
    return actionSite.IsNull() && localSites.empty() && externalSites.empty() && mailboxes.empty() &&
           indexedDownloads.empty() && dynamicDownloads.empty() && queries.empty() && forwarded.empty();
}

namespace {

// Equal under the set's own order.
template <class Set>
bool SameElements(const Set& a, const Set& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (*i < *j || *j < *i)
            return false;
    return true;
}

template <class Map>
bool SameVersions(const Map& a, const Map& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || ConstManyVersionRef(i->second) != ConstManyVersionRef(j->second))
            return false;
    return true;
}

void WriteVersion(JSONWriter& ar, const ManyVersion& version)
{
    const auto text = ManyVersionToText(version);
    ar.WriteString(UStringRef<UTF8>(text.Start(), text.Start() + text.Length()));
}

ManyVersion ReadVersion(const SharingPtr<JSONValue>& value)
{
    const JSONString& text = Get<JSONString>(*value);
    return TextToManyVersion(ConstData(text.value.Ref().begin(), text.value.Ref().end()));
}

const SharingPtr<JSONValue>* Find(const JSONObject& object, const char* key)
{
    const auto found = object.pairs.find(CopiedUString<UTF8>(TextRef(key)));
    return found == object.pairs.end() ? nullptr : &found->second;
}

}  // namespace

bool operator==(const RelayNotification& a, const RelayNotification& b)
{
    if (a.actionSite.IsNull() != b.actionSite.IsNull())
        return false;
    if (!a.actionSite.IsNull() && ConstManyVersionRef(a.actionSite.Value()) != ConstManyVersionRef(b.actionSite.Value()))
        return false;
    return SameVersions(a.localSites, b.localSites) && a.externalSites == b.externalSites &&
           SameVersions(a.mailboxes, b.mailboxes) && a.indexedDownloads == b.indexedDownloads &&
           SameElements(a.dynamicDownloads, b.dynamicDownloads) && SameElements(a.queries, b.queries) &&
           SameElements(a.forwarded, b.forwarded);
}

void JSONSerialize(JSONWriter& ar, const RelayNotification& value)
{
    ar.BeginObject();
    if (!value.actionSite.IsNull()) {
        ar.AddKey(U8("actionSite"));
        WriteVersion(ar, value.actionSite.Value());
    }
    if (!value.localSites.empty()) {
        ar.AddKey(U8("localSites"));
        ar.BeginArray();
        for (const auto& entry : value.localSites) {
            ar.BeginObject();
            JSONSerialize(ar, "url", entry.first);
            ar.AddKey(U8("version"));
            WriteVersion(ar, entry.second);
            ar.EndObject();
        }
        ar.EndArray();
    }
    if (!value.externalSites.empty()) {
        ar.AddKey(U8("externalSites"));
        ar.BeginArray();
        for (const auto& entry : value.externalSites) {
            ar.BeginObject();
            JSONSerialize(ar, "url", entry.first);
            JSONSerialize(ar, "version", entry.second);
            ar.EndObject();
        }
        ar.EndArray();
    }
    if (!value.indexedDownloads.empty())
        JSONSerialize(ar, "indexedDownloads", value.indexedDownloads);
    if (!value.dynamicDownloads.empty())
        JSONSerialize(ar, "dynamicDownloads", value.dynamicDownloads);
    if (!value.queries.empty())
        JSONSerialize(ar, "queries", value.queries);
    if (!value.mailboxes.empty()) {
        ar.AddKey(U8("mailboxes"));
        ar.BeginArray();
        for (const auto& entry : value.mailboxes) {
            ar.BeginObject();
            JSONSerialize(ar, "computer", entry.first);
            ar.AddKey(U8("version"));
            WriteVersion(ar, entry.second);
            ar.EndObject();
        }
        ar.EndArray();
    }
    if (!value.forwarded.empty())
        JSONSerialize(ar, "forwarded", value.forwarded);
    ar.EndObject();
}

void JSONSerialize(const SharingPtr<JSONValue>& ar, RelayNotification& value)
{
    const JSONObject& object = Get<JSONObject>(*ar);
    if (const auto* site = Find(object, "actionSite")) {
        if ((*site)->IsNull())
            value.actionSite.Reset();
        else
            value.actionSite = ReadVersion(*site);
    }
    if (const auto* sites = Find(object, "localSites"))
        for (const SharingPtr<JSONValue>& entry : Get<JSONArray>(**sites).values) {
            URL url;
            JSONSerialize(entry, "url", url);
            value.localSites.emplace(url, ReadVersion(JSONMember(entry, "version")));
        }
    if (const auto* sites = Find(object, "externalSites"))
        for (const SharingPtr<JSONValue>& entry : Get<JSONArray>(**sites).values) {
            URL url;
            uint32_t version = 0;
            JSONSerialize(entry, "url", url);
            JSONSerialize(entry, "version", version);
            value.externalSites.emplace(url, version);
        }
    if (const auto* ids = Find(object, "indexedDownloads"))
        JSONSerialize(*ids, value.indexedDownloads);
    if (const auto* hashes = Find(object, "dynamicDownloads"))
        JSONSerialize(*hashes, value.dynamicDownloads);
    if (const auto* questions = Find(object, "queries"))
        JSONSerialize(*questions, value.queries);
    if (const auto* boxes = Find(object, "mailboxes"))
        for (const SharingPtr<JSONValue>& entry : Get<JSONArray>(**boxes).values) {
            uint64_t computer = 0;
            JSONSerialize(entry, "computer", computer);
            if (computer > static_cast<uint64_t>(INT64_MAX))
                throw NumeralTooLarge();
            value.mailboxes.emplace(computer, ReadVersion(JSONMember(entry, "version")));
        }
    if (const auto* commands = Find(object, "forwarded"))
        JSONSerialize(*commands, value.forwarded);
}
