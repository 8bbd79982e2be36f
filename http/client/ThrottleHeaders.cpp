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
        Put(receiver, U8("x-kiv-download-bytespersecond"), settings.bytesPerSecond);
        if (!settings.throttleGroup.Ref().IsEmpty())
            PutEntireField(receiver, U8("x-kiv-download-throttlegroup"), settings.throttleGroup.Ref());
    }
    if (settings.dynamic.enabled) {
        PutEntireField(receiver, U8("x-kiv-dynamic-enabled"), U8("1"));
        Put(receiver, U8("x-kiv-dynamic-maxbytespersecond"), settings.dynamic.maxBytesPerSecond);
        Put(receiver, U8("x-kiv-dynamic-minbytespersecond"), settings.dynamic.minBytesPerSecond);
        Put(receiver, U8("x-kiv-dynamic-percentage"), settings.dynamic.percentage);
    }
}
