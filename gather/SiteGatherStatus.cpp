#include "gather/SiteGatherStatus.h"

#include <limits>

#include "core/AsciiNumerals.h"
#include "gather/GatherClock.h"
#include "text/EncodingCast.h"
#include "text/time/TextToTime.h"
#include "text/time/TimeText.h"
#include "text/time/TimeZone.h"

namespace {

ConstData Bytes(const UStringRef<UTF8>& text) { return EncodingCast<ConstData>(text); }
UStringRef<UTF8> Text(ConstData bytes) { return EncodingCast<UTF8>(bytes); }

void AddAttribute(XMLWriterPLAttributeList& list, const char* name, const UStringRef<UTF8>& value)
{
    list.Append(XMLWriterPLAttribute(CopiedUString<UTF8>(EncodingCast<UTF8>(name)), CopiedUString<UTF8>(value)));
}

}  // namespace

UStringRef<UTF8> GatherStatusName(SiteGatherStatus::GatherStatus status)
{
    switch (status) {
    case SiteGatherStatus::GatherPending: return U8("GatherPending");
    case SiteGatherStatus::GatherComplete: return U8("GatherComplete");
    default: return U8("GatherError");
    }
}

void SiteGatherStatus::Start(const SiteGatherParams& request)
{
    pending.insert(request.expectedVersionOrCRC);
    status = GatherPending;
    lastRequest = request;
}

void SiteGatherStatus::RecordCompletion(uint32_t version, ConstManyVersionRef manyVersion,
                                        const FileLocation& location)
{
    committedLocation = location;
    committedVersion = version;
    ManyVersion parts;
    const uint32_t count = manyVersion.Count() < ManyVersion::size ? manyVersion.Count() : ManyVersion::size;
    for (uint32_t i = 0; i < count; ++i) parts.parts[i] = manyVersion.Part(i);
    committedManyVersion = parts;
    committedManyVersionCRC = CRC(committedManyVersion);
    expectedVersion = version;
    expectedManyVersionCRC = committedManyVersionCRC;
    completedTime = GatherNow();
    message = CopiedUString<UTF8>();
    status = GatherComplete;
}

void SiteGatherStatus::Complete(uint32_t version, ConstManyVersionRef manyVersion, const VersionOrCRC& key,
                                const FileLocation& location)
{
    pending.erase(key);
    RecordCompletion(version, manyVersion, location);
}

void SiteGatherStatus::CompleteSameVersion(const VersionOrCRC& key)
{
    pending.erase(key);
    status = GatherComplete;
    completedTime = GatherNow();
}

void SiteGatherStatus::UpdateManyVersion(ConstManyVersionRef manyVersion)
{
    const FileLocation location = committedLocation;
    RecordCompletion(committedVersion, manyVersion, location);
}

void SiteGatherStatus::UpdateOnCopy(uint32_t version, ConstManyVersionRef manyVersion, const FileLocation& location)
{
    RecordCompletion(version, manyVersion, location);
}

void SiteGatherStatus::Failed(const UStringRef<UTF8>& text, const VersionOrCRC& key)
{
    pending.erase(key);
    message = text;
    status = GatherError;
    failedTime = GatherNow();
}

void SiteGatherStatus::SetExpectedVersion(uint32_t version)
{
    expectedVersion = version;
    expectedVersionTime = GatherNow();
}

void SiteGatherStatus::SetExpectedManyVersionCRC(uint32_t crc)
{
    expectedManyVersionCRC = crc;
    expectedManyVersionCRCTime = GatherNow();
}

GatherMirrorStatus SiteGatherStatus::GetMirrorStatus() const
{
    GatherMirrorStatus result;
    result.version = committedVersion;
    result.statusTime = GatherNow();
    switch (CurrentStatus()) {
    case GatherPending:
        result.status = GatherMirrorStatus::GatherInProgress;
        result.message = U8("Gather in progress.");
        result.lastRequestedTime = lastRequestedTime;
        break;
    case GatherComplete:
        result.status = GatherMirrorStatus::SiteAvailable;
        result.message = U8("Site available.");
        result.statusTime = completedTime;
        result.lastRequestedTime = lastRequestedTime;
        break;
    default:
        result.status = GatherMirrorStatus::GatherFailed;
        result.message = message;
        break;
    }
    return result;
}

void SiteGatherStatus::WriteXML(XMLWriterPL& writer, uint32_t siteID) const
{
    XMLWriterPLAttributeList attributes;
    AddAttribute(attributes, "SiteID", Text(MakeAsciiDecimalNumeral(siteID)));
    AddAttribute(attributes, "CommittedLocation", committedLocation.PathRef());
    AddAttribute(attributes, "CommittedVersion", Text(MakeAsciiDecimalNumeral(committedVersion)));
    AddAttribute(attributes, "CommittedManyVersion", Text(ManyVersionToText(committedManyVersion)));
    AddAttribute(attributes, "Status", GatherStatusName(CurrentStatus()));
    AddAttribute(attributes, "LastRequestedTime", Text(TimeToText(lastRequestedTime, TimeZone::GMT())));
    writer.BeginElement(U8("SiteStatus"), attributes);
    writer.WriteString(message.Ref());
    writer.EndElement();
}

std::pair<uint32_t, SiteGatherStatus> SiteGatherStatus::LoadFromXML(const XMLElementPL& element)
{
    UStringRef<UTF8> siteID, expected, location, committed, manyVersion, statusText, lastRequested;
    for (const auto& attribute : element.Attributes()) {
        const UStringRef<UTF8> key = attribute.Name().Ref();
        const UStringRef<UTF8> value = attribute.Value().Ref();
        if (key == U8("SiteID")) siteID = value;
        else if (key == U8("ExpectedVersion")) expected = value;
        else if (key == U8("CommittedLocation")) location = value;
        else if (key == U8("CommittedVersion")) committed = value;
        else if (key == U8("CommittedManyVersion")) manyVersion = value;
        else if (key == U8("Status")) statusText = value;
        else if (key == U8("LastRequestedTime")) lastRequested = value;
    }

    SiteGatherStatus result;
    const uint32_t id = ReadAsciiDecimalNumeral32WithDefault(Bytes(siteID), 0);
    result.message = element.Text();
    result.committedLocation = FileLocation(location);
    result.committedVersion = ReadAsciiDecimalNumeral32WithDefault(Bytes(committed), 0);
    if (!manyVersion.IsEmpty()) result.committedManyVersion = TextToManyVersion(Bytes(manyVersion));
    result.committedManyVersionCRC = CRC(result.committedManyVersion);
    result.expectedVersion = ReadAsciiDecimalNumeral32WithDefault(Bytes(expected), result.committedVersion);
    result.expectedManyVersionCRC = result.committedManyVersionCRC;
    result.expectedVersionTime = Instant(std::numeric_limits<int64_t>::min());
    result.expectedManyVersionCRCTime = result.expectedVersionTime;

    if (statusText == U8("GatherComplete")) {
        result.status = GatherComplete;
        result.message = CopiedUString<UTF8>();
    } else if (statusText == U8("GatherPending")) {
        result.status = GatherError;
        result.message += U8(" (Relay/RootServer shutdown while in GatherPending state.)");
    } else if (statusText == U8("GatherError")) {
        result.status = GatherError;
    } else {
        result.status = GatherError;
        result.message += U8(" (Unrecognized gather state treated as GatherError.)");
    }
    result.lastRequestedTime = Instant(TextToTime(lastRequested));
    return {id, result};
}
