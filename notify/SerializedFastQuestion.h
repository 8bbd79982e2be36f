#pragma once

// One fast question as the notifications carry it down the tree. The fast-question collection (a higher
// subsystem) keeps its own records; this is their travelling form. As a set element it is ordered, and made
// unique, by its query ID alone.

#include <cstdint>
#include <vector>

#include "core/NullOr.h"
#include "formats/JSONSerialize.h"
#include "text/CopiedUString.h"

struct SerializedFastQuestion {
    uint32_t queryId = 0;
    uint32_t operatorId = 0;
    NullOr<std::vector<uint32_t>> targetIds;
    CopiedUString<UTF8> queryBody;
};

inline bool operator<(const SerializedFastQuestion& a, const SerializedFastQuestion& b) { return a.queryId < b.queryId; }

// {"queryId", "operatorId", "targetIds" (only with a list), "queryBody"}.
void JSONSerialize(JSONWriter& ar, const SerializedFastQuestion& value);
void JSONSerialize(const SharingPtr<JSONValue>& ar, SerializedFastQuestion& value);
