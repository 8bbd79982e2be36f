#pragma once

// The download-throttle request fields of an outgoing request. The download subsystem above uses this from
// here.

#include "http/server/HTTPResponseReceiver.h"
#include "http/server/HTTPThrottleSettings.h"

// "x-kiv-download-bytespersecond" (and "x-kiv-download-throttlegroup") when a rate is set; the four
// "x-kiv-dynamic-..." fields when dynamic throttling is on; nothing for default settings.
void PutThrottleHeaders(HTTPRequestReceiver& receiver, const HTTPThrottleSettings& settings);
