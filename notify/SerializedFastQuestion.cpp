#include "notify/SerializedFastQuestion.h"

namespace {

// A computer ID of a target list: any JSON integer, cut to its low 32 bits.
uint32_t LowComputerID(const SharingPtr<JSONValue>& element)
{
    const NullOrConstRef<JSONInteger> signedValue = JSONValueGet::TryGet<JSONInteger>(*element);
    if (!signedValue.IsNull()) return static_cast<uint32_t>(static_cast<uint64_t>(signedValue.Value().value));
    return static_cast<uint32_t>(Get<JSONUnsignedInteger>(*element).value);
}

}  // namespace

void JSONSerialize(JSONWriter& ar, const SerializedFastQuestion& value)
{
    ar.BeginObject();
    JSONSerialize(ar, "queryId", value.queryId);
    JSONSerialize(ar, "operatorId", value.operatorId);
    if (!value.targetIds.IsNull()) JSONSerialize(ar, "targetIds", value.targetIds.Value());
    JSONSerialize(ar, "queryBody", value.queryBody);
    ar.EndObject();
}

void JSONSerialize(const SharingPtr<JSONValue>& ar, SerializedFastQuestion& value)
{
    const JSONObject& object = Get<JSONObject>(*ar);
    SerializedFastQuestion read;
    JSONSerialize(ar, "queryId", read.queryId);
    JSONSerialize(ar, "operatorId", read.operatorId);
    std::vector<uint32_t> targets;
    const auto found = object.pairs.find(CopiedUString<UTF8>(U8("targetIds")));
    if (found != object.pairs.end())
        for (const SharingPtr<JSONValue>& element : Get<JSONArray>(*found->second).values)
            targets.push_back(LowComputerID(element));
    read.targetIds = targets;
    JSONSerialize(ar, "queryBody", read.queryBody);
    value = std::move(read);
}
