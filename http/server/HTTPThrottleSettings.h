#pragma once

// The throttle of one transfer, as a requester asks for it in its request's header fields: a fixed rate (0:
// none) with an optional throttle group, and the settings of dynamic pacing. Plain values. The fields
// (ThrottleFields) are written by PutThrottleHeaders (http/client) and read once per answer by
// RequestedThrottle, whose value the answer then carries to the writing pool (WritingHTTPConnectionPool::
// Framing); the download settings supply the relay's own (DownloadSettingsProvider::ThrottleSettings).

#include <cstdint>

#include "core/IPAddressUnified.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class HTTPHeaders;
class HTTPRequestParameters;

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

// The request fields a throttle travels in, all beginning "x-kiv-".
struct ThrottleFields {
    static constexpr char bytesPerSecond[] = "x-kiv-download-bytespersecond";
    static constexpr char throttleGroup[] = "x-kiv-download-throttlegroup";
    static constexpr char dynamicEnabled[] = "x-kiv-dynamic-enabled";
    static constexpr char dynamicMaxBytesPerSecond[] = "x-kiv-dynamic-maxbytespersecond";
    static constexpr char dynamicMinBytesPerSecond[] = "x-kiv-dynamic-minbytespersecond";
    static constexpr char dynamicPercentage[] = "x-kiv-dynamic-percentage";
};

// The fields as they read: a value that is not a decimal numeral is 0, the group "ipaddress" (any case) is the
// peer's address, the percentage is at most 100.
HTTPThrottleSettings ReadThrottleSettings(const HTTPHeaders& headers, const IPAddressUnified& peer);
// What the request asks its answer to be paced by: none without a field of the prefix, and no dynamic pacing
// over TLS (its back channel is raw bytes from the peer, which inside a TLS session would break it).
HTTPThrottleSettings RequestedThrottle(const HTTPRequestParameters& request);
