#include "formats/JSONSerialize.h"

#include <cstring>

#include "core/ConstData.h"
#include "text/time/TextToTime.h"
#include "text/time/TimeText.h"

namespace {

const JSONString& StringOf(const SharingPtr<JSONValue>& ar) { return Get<JSONString>(*ar); }

UStringRef<UTF8> TextOf(const SharingPtr<JSONValue>& ar) { return StringOf(ar).value.Ref(); }

}  // namespace

void BeginObject(const SharingPtr<JSONValue>& ar) { Get<JSONObject>(*ar); }

const SharingPtr<JSONValue>& JSONMember(const SharingPtr<JSONValue>& ar, const UStringRef<UTF8>& key)
{
    const JSONObject& object = Get<JSONObject>(*ar);
    const auto found = object.pairs.find(CopiedUString<UTF8>(key));
    if (found == object.pairs.end())
        throw NoSuchJSONValue();
    return found->second;
}

const SharingPtr<JSONValue>& JSONMember(const SharingPtr<JSONValue>& ar, const char* key)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(key);
    return JSONMember(ar, UStringRef<UTF8>(begin, begin + std::strlen(key)));
}

void JSONSerialize(JSONWriter& ar, const UStringRef<UTF8>& value) { ar.WriteString(value); }
void JSONSerialize(JSONWriter& ar, const AutoUString<UTF8>& value) { ar.WriteString(value.Ref()); }
void JSONSerialize(JSONWriter& ar, const SharedUString<UTF8>& value) { ar.WriteString(value.Ref()); }
void JSONSerialize(JSONWriter& ar, const CopiedUString<UTF8>& value) { ar.WriteString(value.Ref()); }

void JSONSerialize(const SharingPtr<JSONValue>& ar, AutoUString<UTF8>& value) { value = MakeUString(TextOf(ar)); }
void JSONSerialize(const SharingPtr<JSONValue>& ar, SharedUString<UTF8>& value) { value.RefToBody(TextOf(ar)); }
void JSONSerialize(const SharingPtr<JSONValue>& ar, CopiedUString<UTF8>& value) { value = TextOf(ar); }

void JSONSerialize(JSONWriter& ar, bool value) { ar.WriteBool(value); }
void JSONSerialize(const SharingPtr<JSONValue>& ar, bool& value) { value = Get<JSONBool>(*ar).value; }

void JSONSerialize(JSONWriter& ar, const FileLocation& value) { ar.WriteString(value.PathRef()); }
void JSONSerialize(const SharingPtr<JSONValue>& ar, FileLocation& value) { value = FileLocation(TextOf(ar)); }

void JSONSerialize(JSONWriter& ar, const URL& value) { ar.WriteString(value.UTextWithFragment()); }
void JSONSerialize(const SharingPtr<JSONValue>& ar, URL& value) { value = URL(TextOf(ar)); }

void JSONSerialize(JSONWriter& ar, Instant value) { ar.WriteInteger(value.Microseconds()); }
void JSONSerialize(const SharingPtr<JSONValue>& ar, Instant& value) { value = Instant(Get<JSONInteger>(*ar).value); }

void JSONSerialize(JSONWriter& ar, const TimeObject& value)
{
    const USAsciiStringOfCapacity<31> text = TimeToText(value);
    ar.WriteString(UStringRef<UTF8>(text.Start(), text.Start() + text.Length()));
}

void JSONSerialize(const SharingPtr<JSONValue>& ar, TimeObject& value) { value = TextToTime(TextOf(ar)); }

void JSONSerialize(JSONWriter& ar, const ManyVersion& value)
{
    const USAsciiStringOfCapacity<1407> text = ManyVersionToText(value);
    ar.WriteString(UStringRef<UTF8>(text.Start(), text.Start() + text.Length()));
}

void JSONSerialize(const SharingPtr<JSONValue>& ar, ManyVersion& value)
{
    const UStringRef<UTF8> text = TextOf(ar);
    value = TextToManyVersion(ConstData(text.begin(), text.SizeInUnits()));
}
