#pragma once

// The throttle of one transfer, as a requester asks for it in its request headers and the server reads it
// back to pace the response: a fixed rate (0: none) with an optional throttle group, and the settings of
// dynamic pacing. Plain values. The header fields are written by PutThrottleHeaders (http/client) and read
// back by ReadThrottleSettings (http/server/loop/WritingHTTPConnectionPool.h); the download settings supply the
// relay's own (DownloadSettingsProvider::ThrottleSettings).

#include <cstdint>

#include "text/CopiedUString.h"
#include "text/UStringRef.h"

struct DynamicThrottleSettings {
    DynamicThrottleSettings() = default;
    DynamicThrottleSettings(bool e, uint64_t maxBps, uint64_t minBps, uint8_t p)
        : enabled(e), maxBytesPerSecond(maxBps), minBytesPerSecond(minBps), percentage(p)
    {
    }

    bool enabled = false;
    uint64_t maxBytesPerSecond = 0;
    uint64_t minBytesPerSecond = 0;
    uint8_t percentage = 0;  // sent as stored; a reader counts more than 100 as 100
};

struct HTTPThrottleSettings {
    HTTPThrottleSettings() = default;
    HTTPThrottleSettings(uint64_t bps, const UStringRef<UTF8>& group, const DynamicThrottleSettings& d)
        : bytesPerSecond(bps), throttleGroup(group), dynamic(d)
    {
    }
    HTTPThrottleSettings(uint64_t bps, const CopiedUString<UTF8>& group, const DynamicThrottleSettings& d)
        : bytesPerSecond(bps), throttleGroup(group), dynamic(d)
    {
    }

    uint64_t bytesPerSecond = 0;  // 0 = none
    CopiedUString<UTF8> throttleGroup;
    DynamicThrottleSettings dynamic;
};
