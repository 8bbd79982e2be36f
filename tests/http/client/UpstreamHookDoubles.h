#pragma once

// Doubles of what the relay's parent requester needs from the layers above it, for tests that want neither a
// throttle nor notifications.

#include "http/client/RelayUpstreamHooks.h"

class NoThrottle : public DownloadThrottleSource {
public:
    uint64_t GetDownloadLimitBytesPerSecond() const override { return 0; }
    CopiedUString<UTF8> GetThrottleGroup() const override { return CopiedUString<UTF8>(); }
    bool GetDynamicThrottleEnabled() const override { return false; }
    uint64_t GetDynamicThrottleMaxBytesPerSecond() const override { return 0; }
    uint64_t GetDynamicThrottleMinBytesPerSecond() const override { return 0; }
    uint32_t GetDynamicThrottlePercentage() const override { return 0; }
};

class NoNotifications : public IncomingNotificationSink {
public:
    void QueueNotification(const UStringRef<UTF8>&) override {}
};
