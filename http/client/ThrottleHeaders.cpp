/*
 * Turns throttle settings into request fields by handing name and value pairs to the receiver,
 * numbers as decimal text. The fixed rate and the dynamic part are tested separately, so one
 * request can carry both.
 */
#include "http/client/ThrottleHeaders.h"

#include <string>

#include "http/server/HTTPText.h"

namespace {

void Put(HTTPRequestReceiver& receiver, const UStringRef<UTF8>& name, uint64_t value)
{
    const std::string text = std::to_string(value);
    PutEntireField(receiver, name, HTTPText::Ref(text));
}

}  // namespace

void PutThrottleHeaders(HTTPRequestReceiver& receiver, const HTTPThrottleSettings& settings)
{
    if (settings.bytesPerSecond != 0) {
        Put(receiver, U8(ThrottleFields::bytesPerSecond), settings.bytesPerSecond);
        // The group depends on the rate: with bytesPerSecond 0, a named group is not sent either.
        if (!settings.throttleGroup.Ref().IsEmpty())
            PutEntireField(receiver, U8(ThrottleFields::throttleGroup), settings.throttleGroup.Ref());
    }
    if (settings.dynamic.enabled) {
        PutEntireField(receiver, U8(ThrottleFields::dynamicEnabled), U8("1"));
        Put(receiver, U8(ThrottleFields::dynamicMaxBytesPerSecond), settings.dynamic.maxBytesPerSecond);
        Put(receiver, U8(ThrottleFields::dynamicMinBytesPerSecond), settings.dynamic.minBytesPerSecond);
        Put(receiver, U8(ThrottleFields::dynamicPercentage), settings.dynamic.percentage);
    }
}
