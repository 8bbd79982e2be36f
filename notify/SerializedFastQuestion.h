#pragma once

// One fast question as the relay notifications carry it down the tree: read from the parent's "queries",
// written to the child relays' and kept by the fast-question collection (plugins/) while clients fetch its
// body. As a set element it is ordered, and made unique, by its query ID alone; a copy owns its own target
// list.

#include <cstdint>
#include <vector>

#include "core/NullOr.h"
#include "formats/JSONSerialize.h"
#include "text/CopiedUString.h"

struct SerializedFastQuestion {
    uint32_t queryId = 0;
    uint32_t operatorId = 0;
    // Computer IDs the question is meant for; absent or empty: every direct child.
    NullOr<std::vector<uint32_t>> targetIds;
    CopiedUString<UTF8> queryBody;
};

inline bool operator<(const SerializedFastQuestion& a, const SerializedFastQuestion& b) { return a.queryId < b.queryId; }

// {"queryId", "operatorId", "targetIds" (only with a list, an empty one as []), "queryBody"}.
void JSONSerialize(JSONWriter& ar, const SerializedFastQuestion& value);
// Members by key, in any order; "targetIds" optional, each element's low 32 bits taken. Afterwards the target
// list is always present (empty without "targetIds"). NoSuchJSONValue, JSONTypeMismatch or NumeralTooLarge
// leave the value as it was.
void JSONSerialize(const SharingPtr<JSONValue>& ar, SerializedFastQuestion& value);
