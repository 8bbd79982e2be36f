#pragma once

// What a download plug-in reports about one download of its batch, and one message of the relay's inbox as
// read. Both directions share one JSON shape: a status is {"id": n, "success": bool, "error": text or null}.

#include <cstdint>
#include <vector>

#include "core/NullOr.h"
#include "formats/JSONSerialize.h"
#include "platform/FileLocation.h"
#include "text/CopiedUString.h"

class DownloadPluginStatus {
public:
    DownloadPluginStatus() = default;
    DownloadPluginStatus(int64_t id, bool success, NullOr<CopiedUString<UTF8>> error)
        : id(id), success(success), error(std::move(error))
    {
    }

    int64_t id = 0;
    bool success = false;
    NullOr<CopiedUString<UTF8>> error;
};

void JSONSerialize(JSONWriter& ar, const DownloadPluginStatus& status);
// Every key must be there ("error" may be null): NoSuchJSONValue or JSONTypeMismatch otherwise.
void JSONSerialize(const SharingPtr<JSONValue>& ar, DownloadPluginStatus& status);

class DownloadPluginMessage {
public:
    enum Kind : int32_t { Unrecognized = 0, Add = 1, Remove = 2, Status = 3 };

    // "add", "remove" and "status", byte for byte; anything else is Unrecognized.
    static Kind AsType(const UStringRef<UTF8>& text);
    // Reads the keys the kind needs; a missing key or a wrong type throws and nothing is returned.
    static DownloadPluginMessage Read(const SharingPtr<JSONValue>& root);

    Kind kind = Unrecognized;
    NullOr<FileLocation> location;
    NullOr<CopiedUString<UTF8>> protocol;
    NullOr<int64_t> batchID;
    std::vector<DownloadPluginStatus> statuses;
};
