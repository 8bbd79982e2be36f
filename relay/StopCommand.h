#pragma once
// The relay's stop command and the process-wide stop event it sets. The event is built before main and never
// reset: every long-lived object that waits on it or polls it is handed it by reference, and once a stop has
// been requested every later wait finds it set.

#include "platform/Event.h"

extern UnixPlatform::Event stopEvent;

// Logs "KIV Relay received stop request" at "critical" (when anything takes that category) and sets stopEvent.
// Takes locks, so it never runs inside a signal handler; safe from any thread, any number of times.
void Stop();
