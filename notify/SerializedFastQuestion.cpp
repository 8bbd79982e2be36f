#include "notify/SerializedFastQuestion.h"

#include "notify/NotifyText.h"

void JSONSerialize(JSONWriter& ar, const SerializedFastQuestion& value)
{
    ar.BeginObject();
    JSONSerialize(ar, "queryId", value.queryId);
    JSONSerialize(ar, "operatorId", value.operatorId);
    if (!value.targetIds.IsNull())
        JSONSerialize(ar, "targetIds", value.targetIds.Value());
    JSONSerialize(ar, "queryBody", value.queryBody);
    ar.EndObject();
}

void JSONSerialize(const SharingPtr<JSONValue>& ar, SerializedFastQuestion& value)
{
    const JSONObject& object = Get<JSONObject>(*ar);
    JSONSerialize(ar, "queryId", value.queryId);
    JSONSerialize(ar, "operatorId", value.operatorId);
    const auto targets = object.pairs.find(CopiedUString<UTF8>(TextRef("targetIds")));
    if (targets != object.pairs.end())
        JSONSerialize(targets->second, value.targetIds);
    JSONSerialize(ar, "queryBody", value.queryBody);
}
