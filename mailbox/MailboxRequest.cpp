#include "mailbox/MailboxRequest.h"

#include "core/NumeralTooLarge.h"
#include "formats/JSONSerialize.h"
#include "formats/JSONWriter.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "mailbox/MailboxText.h"
#include "settings/ConfigurationNumber.h"
#include "text/TextEncodingDataRemover.h"

namespace {

void WriteVersions(JSONWriter& writer, const std::vector<MailboxVersion>& versions)
{
    writer.BeginArray();
    for (const auto& v : versions) {
        writer.BeginObject();
        writer.AddKey(U8("computerID")).WriteUnsignedInteger(v.m_ComputerID);
        const auto text = ManyVersionToText(v.m_Version);
        writer.AddKey(U8("version")).WriteString(MailboxUTF8(text.AsConstData()));
        writer.EndObject();
    }
    writer.EndArray();
}

// Every run of decimal digits is the next part and any other character only separates, so "3.0.7" is
// "3,0,7" (core's reader stops at the first character it does not know). A part past 32 bits is the
// largest part; parts after the 128th are dropped.
ManyVersion VersionFromText(ConstData text)
{
    ManyVersion version;
    unsigned part = 0;
    bool inDigits = false;
    uint64_t value = 0;
    auto finish = [&] {
        if (inDigits && part < ManyVersion::size)
            version.parts[part++] = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
        inDigits = false;
        value = 0;
    };
    for (const unsigned char c : text) {
        if (c >= '0' && c <= '9') {
            inDigits = true;
            if (value <= 0xFFFFFFFFu)
                value = value * 10 + (c - '0');
        } else {
            finish();
        }
    }
    finish();
    return version;
}

// IDs above the signed range arrive as unsigned integers.
uint64_t ReadComputerID(const SharingPtr<JSONValue>& value)
{
    if (const auto big = JSONValueGet::TryGet<JSONUnsignedInteger>(*value); !big.IsNull())
        return big.Value().value;
    uint64_t id = 0;
    JSONLoadInteger(value, id);
    return id;
}

void ReadVersions(const SharingPtr<JSONValue>& array, std::vector<MailboxVersion>& target)
{
    for (const auto& element : Get<JSONArray>(*array).values) {
        BeginObject(element);
        const uint64_t id = ReadComputerID(JSONMember(element, "computerID"));
        const auto& text = Get<JSONString>(*JSONMember(element, "version")).value;
        target.emplace_back(id, VersionFromText(MailboxBytes(text.Ref())));
    }
}

}  // namespace

AutoUString<UTF8> WriteMailboxRequest(const MailboxRequest& request)
{
    const ConfigurationNumber megabytes(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("BodySizeLimit"),
                                        100);
    return WriteMailboxRequest(request, static_cast<uint64_t>(megabytes.value) * 1048576u);
}

AutoUString<UTF8> WriteMailboxRequest(const MailboxRequest& request, uint64_t limit)
{
    CopiedUString<UTF8> text;
    UStringHTTPReceiver collect(text, limit);
    TextEncodingDataRemover<UTF8> bytes(collect);
    JSONWriter writer(bytes);
    writer.BeginDocument();
    writer.BeginObject();
    writer.AddKey(U8("version")).WriteUnsignedInteger(request.version);
    writer.AddKey(U8("actionSiteEpoch"));
    if (request.actionSiteEpoch.IsNull())
        writer.WriteNull();
    else
        writer.WriteInteger(request.actionSiteEpoch.Value().Microseconds());
    writer.AddKey(U8("mailboxVersions"));
    WriteVersions(writer, request.mailboxVersions);
    writer.AddKey(U8("clientVersions"));
    WriteVersions(writer, request.clientVersions);
    writer.EndObject();
    writer.EndDocument();
    return MakeUString(text.Ref());
}

MailboxRequest ReadMailboxRequest(const SharingPtr<JSONValue>& json)
{
    MailboxRequest request;
    BeginObject(json);
    uint32_t version = 0;
    JSONLoadInteger(JSONMember(json, "version"), version);
    if (version != 1)
        throw UnknownMailboxRequestVersion();
    const auto& epoch = JSONMember(json, "actionSiteEpoch");
    if (!epoch->IsNull()) {
        int64_t microseconds = 0;
        JSONLoadInteger(epoch, microseconds);
        request.actionSiteEpoch = Instant(microseconds);
    }
    ReadVersions(JSONMember(json, "mailboxVersions"), request.mailboxVersions);
    const auto& object = Get<JSONObject>(*json);
    const auto clients = object.pairs.find(CopiedUString<UTF8>(U8("clientVersions")));
    if (clients != object.pairs.end())
        ReadVersions(clients->second, request.clientVersions);
    return request;
}
