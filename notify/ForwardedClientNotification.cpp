#include "notify/ForwardedClientNotification.h"

#include <algorithm>
#include <cstdint>

#include "core/Ascii.h"
#include "core/AsciiNumerals.h"
#include "core/IPAddressText.h"
#include "core/NumeralTooLarge.h"
#include "formats/JSONExceptions.h"
#include "formats/URLQueryBuilder.h"
#include "notify/NotifyText.h"
#include "text/PercentCoding.h"
#include "text/UStringRefIgnoringCase.h"

namespace {

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Pieces between "!", trimmed; those that are not a computer ID (0 to 2^63 - 1, what the JSON form can
// carry on) are skipped.
std::vector<uint64_t> ReadRelayPath(const UStringRef<UTF8>& text)
{
    std::vector<uint64_t> path;
    const uint8_t* p = text.begin();
    const uint8_t* end = text.end();
    while (true) {
        const uint8_t* stop = std::find(p, end, '!');
        const uint8_t* b = p;
        const uint8_t* e = stop;
        while (b < e && IsSpace(*b)) ++b;
        while (e > b && IsSpace(e[-1])) --e;
        uint64_t id = 0;
        if (b < e && TryReadAsciiDecimalNumeral(ConstData(b, e), id) == ReadNumeralResult::success &&
            id <= static_cast<uint64_t>(INT64_MAX))
            path.push_back(id);
        if (stop == end)
            break;
        p = stop + 1;
    }
    return path;
}

ConstData Bytes(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.end()); }

uint32_t ReadUnsigned(const UStringRef<UTF8>& text) { return ReadAsciiDecimalNumeral(Bytes(text)); }

// The query builder's element encoding, with "%" escaped too: a value read from a query is decoded text, and
// a "%" left as it is would be decoded again by the child ("%55" arriving as "U").
URLEncodedString EncodeElement(const UStringRef<UTF8>& text)
{
    static const ByteSet keep = [] {
        ByteSet set = URLQueryBuilder::ElementSet();
        set.Remove('%');
        return set;
    }();
    AutoUString<UTF8> encoded = PercentEncodeUTF8(text, keep);
    for (unsigned char* p = encoded.begin(); p < encoded.end(); ++p)
        if (*p == ' ')
            *p = '+';
    return URLEncodedString(encoded.Ref());
}

void Add(URLQueryBuilder& query, const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    query.Add(EncodeElement(name), EncodeElement(value));
}

UStringRef<UTF8> Ref(ConstData bytes) { return UStringRef<UTF8>(bytes.Start(), bytes.Start() + bytes.Length()); }

}  // namespace

ForwardedClientNotification::ForwardedClientNotification(const CGIParameterMgr& parameters)
{
    if (EqualIgnoringCase(parameters.GetSingleValueString(U8("RequestType")), U8("NotifyClient"))) {
        // A negative ID names no computer: refused rather than turned into a huge one.
        const int64_t id = ReadAsciiSignedDecimalNumeral64(Bytes(parameters.GetSingleValueString(U8("ComputerID"))));
        if (id < 0)
            throw NumeralTooLarge();
        destination = static_cast<uint64_t>(id);
    }
    if (parameters.ExistsParam(U8("RelayPath")))
        path = ReadRelayPath(parameters.GetSingleValueString(U8("RelayPath")));

    ClientNotification& n = notification;
    n.command = TextToCommandID(parameters.GetSingleValueString(U8("Body")));
    if (n.command == ClientCommandWakeOnLanForward) {
        n.subnet = UTextToIPSubnet(parameters.GetSingleValueString(U8("WOLSubnet")));
        n.payload = CopiedUString<UTF8>(parameters.GetSingleValueString(U8("WOLPayload")));
        return;
    }
    if ((n.command == ClientCommandGatherAction || n.command == ClientCommandGatherHash) &&
        parameters.ExistsParam(U8("Argument1MV"))) {
        n.command = n.command == ClientCommandGatherAction ? ClientCommandGatherActionMV : ClientCommandGatherHashMV;
        n.arg1 = ReadUnsigned(parameters.GetSingleValueString(U8("Argument1MV")));
    } else if (parameters.ExistsParam(U8("Argument"))) {
        n.arg1 = ReadUnsigned(parameters.GetSingleValueString(U8("Argument")));
    }
    if (parameters.ExistsParam(U8("Argument2")))
        n.arg2 = ReadUnsigned(parameters.GetSingleValueString(U8("Argument2")));
    if (n.command == ClientCommandPushNotification) {
        n.pushNotifyType = CopiedUString<UTF8>(parameters.GetSingleValueString(U8("PushNotifyType")));
        n.pushNotifyPayload = CopiedUString<UTF8>(parameters.GetSingleValueString(U8("PushNotifyPayload")));
        n.arg1 = n.pushNotifyType->Ref().SizeInBytes();
        n.arg2 = n.pushNotifyPayload->Ref().SizeInBytes();
    }
}

URLEncodedString ForwardedClientNotification::MakeQuery() const
{
    const ClientNotification& n = notification;
    uint32_t named = n.command;
    if (named == ClientCommandGatherActionMV)
        named = ClientCommandGatherAction;
    else if (named == ClientCommandGatherHashMV)
        named = ClientCommandGatherHash;

    URLQueryBuilder query;
    Add(query, U8("RequestType"), destination.IsNull() ? U8("NotifyAllClients") : U8("NotifyClient"));
    Add(query, U8("Body"), CommandIDToText(static_cast<ClientCommandID>(named)));
    if (!destination.IsNull())
        Add(query, U8("ComputerID"), Ref(MakeAsciiDecimalNumeral64(destination.Value())));
    if (!path.empty()) {
        std::string text = "!";
        for (uint64_t id : path)
            text += BytesText(MakeAsciiDecimalNumeral64(id)) + "!";
        Add(query, U8("RelayPath"), TextRef(text));
    }
    if (!n.arg1.IsNull()) {
        if (n.command == ClientCommandGatherActionMV || n.command == ClientCommandGatherHashMV) {
            Add(query, U8("Argument"), U8("0"));
            Add(query, U8("Argument1MV"), Ref(MakeAsciiDecimalNumeral(n.arg1.Value())));
        } else {
            Add(query, U8("Argument"), Ref(MakeAsciiDecimalNumeral(n.arg1.Value())));
        }
    }
    if (!n.arg2.IsNull())
        Add(query, U8("Argument2"), Ref(MakeAsciiDecimalNumeral(n.arg2.Value())));
    if (!n.subnet.IsNull())
        Add(query, U8("WOLSubnet"), Ref(IPSubnetToText(n.subnet.Value())));
    if (!n.payload.IsNull())
        Add(query, U8("WOLPayload"), n.payload->Ref());
    return URLEncodedString(query.Result());
}

bool ForwardedClientNotification::PathContains(uint64_t computerID) const
{
    return std::find(path.begin(), path.end(), computerID) != path.end();
}

bool operator==(const ForwardedClientNotification& a, const ForwardedClientNotification& b)
{
    return CompareNullOr(a.destination, b.destination) == 0 && a.path == b.path && a.notification == b.notification;
}

bool operator<(const ForwardedClientNotification& a, const ForwardedClientNotification& b)
{
    if (int c = CompareNullOr(a.destination, b.destination))
        return c < 0;
    if (a.path == b.path)
        return a.notification < b.notification;
    return a.path < b.path;
}

namespace {

bool Has(const JSONObject& object, const char* key)
{
    return object.pairs.count(CopiedUString<UTF8>(TextRef(key))) != 0;
}

const SharingPtr<JSONValue>& Member(const JSONObject& object, const char* key)
{
    return object.pairs.find(CopiedUString<UTF8>(TextRef(key)))->second;
}

template <class T>
void ReadOptional(const JSONObject& object, const char* key, NullOr<T>& target)
{
    if (Has(object, key))
        JSONSerialize(Member(object, key), target);
}

}  // namespace

void JSONSerialize(JSONWriter& ar, const ForwardedClientNotification& value)
{
    const ClientNotification& n = value.notification;
    ar.BeginObject();
    JSONSerialize(ar, "command", n.command);
    if (!n.arg1.IsNull())
        JSONSerialize(ar, "arg1", n.arg1.Value());
    if (!n.arg2.IsNull())
        JSONSerialize(ar, "arg2", n.arg2.Value());
    if (!n.subnet.IsNull())
        JSONSerialize(ar, "subnet", IPSubnetToText(n.subnet.Value()));
    if (!n.payload.IsNull())
        JSONSerialize(ar, "payload", n.payload.Value());
    if (!value.path.empty())
        JSONSerialize(ar, "path", value.path);
    if (!value.destination.IsNull())
        JSONSerialize(ar, "dest", value.destination.Value());
    if (!n.pushNotifyType.IsNull())
        JSONSerialize(ar, "pushNotifyType", n.pushNotifyType.Value());
    if (!n.pushNotifyPayload.IsNull())
        JSONSerialize(ar, "pushNotifyPayload", n.pushNotifyPayload.Value());
    ar.EndObject();
}

void JSONSerialize(const SharingPtr<JSONValue>& ar, ForwardedClientNotification& value)
{
    const JSONObject& object = Get<JSONObject>(*ar);
    ClientNotification& n = value.notification;
    uint8_t command = 0;
    JSONSerialize(JSONMember(ar, "command"), command);
    n.command = command;
    ReadOptional(object, "arg1", n.arg1);
    ReadOptional(object, "arg2", n.arg2);
    if (Has(object, "subnet")) {
        CopiedUString<UTF8> text;
        JSONSerialize(Member(object, "subnet"), text);
        n.subnet = UTextToIPSubnet(text.Ref());
    }
    ReadOptional(object, "payload", n.payload);
    if (Has(object, "path")) {
        value.path.clear();
        JSONSerialize(Member(object, "path"), value.path);
    }
    ReadOptional(object, "dest", value.destination);
    ReadOptional(object, "pushNotifyType", n.pushNotifyType);
    ReadOptional(object, "pushNotifyPayload", n.pushNotifyPayload);
}
