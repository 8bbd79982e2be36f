#pragma once

// The pacing a request asks for in its headers, as the download subsystem defines it: a static rate with
// an optional throttle group, and the bounds of dynamic (back-channel) pacing. The download subsystem sits
// above the server in the library order and uses these values from here.

#include <cstdint>

#include "text/CopiedUString.h"

struct DynamicThrottleSettings {
    DynamicThrottleSettings() = default;
    DynamicThrottleSettings(bool e, uint64_t maxBps, uint64_t minBps, uint8_t p)
        : enabled(e), maxBytesPerSecond(maxBps), minBytesPerSecond(minBps), percentage(p)
    {
    }

    bool enabled = false;
    uint64_t maxBytesPerSecond = 0;
    uint64_t minBytesPerSecond = 0;
    uint8_t percentage = 0;  // 0 to 100
};

struct HTTPThrottleSettings {
    HTTPThrottleSettings() = default;
    HTTPThrottleSettings(uint64_t bps, const CopiedUString<UTF8>& group, const DynamicThrottleSettings& d)
        : bytesPerSecond(bps), throttleGroup(group), dynamic(d)
    {
    }

    uint64_t bytesPerSecond = 0;  // 0 = none
    CopiedUString<UTF8> throttleGroup;
    DynamicThrottleSettings dynamic;
};
