#pragma once
// What the parent requester is handed in place of the incoming notification queue, whose subsystem is not built
// yet: it refuses every notification, so the persistent connection logs it and goes on. It goes when the queue
// takes its place in the relay body.

#include "http/client/RelayUpstreamHooks.h"
#include "text/ExceptionPL.h"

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
