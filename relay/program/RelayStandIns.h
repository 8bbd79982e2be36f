#pragma once
// What the parent requester is handed in place of objects whose subsystems are not built yet: the gather
// options' download throttle (no limit, no dynamic throttle) and the incoming notification queue (which refuses
// every notification, so the persistent connection logs it and goes on). Each goes when its subsystem's object
// takes its place in the relay body.

#include "http/client/RelayUpstreamHooks.h"
#include "text/ExceptionPL.h"

class UnlimitedDownloadThrottle : public DownloadThrottleSource {
public:
    uint64_t GetDownloadLimitBytesPerSecond() const override { return 0; }
    CopiedUString<UTF8> GetThrottleGroup() const override { return CopiedUString<UTF8>(); }
    bool GetDynamicThrottleEnabled() const override { return false; }
    uint64_t GetDynamicThrottleMaxBytesPerSecond() const override { return 0; }
    uint64_t GetDynamicThrottleMinBytesPerSecond() const override { return 0; }
    uint32_t GetDynamicThrottlePercentage() const override { return 0; }
};

class NotificationQueueMissing : public ExceptionPL {
public:
    using ExceptionPL::ExceptionPL;
};

class RefusingNotificationSink : public IncomingNotificationSink {
public:
    void QueueNotification(const UStringRef<UTF8>&) override
    {
        throw NotificationQueueMissing(U8("This relay does not process notifications from its parent yet"));
    }
};
