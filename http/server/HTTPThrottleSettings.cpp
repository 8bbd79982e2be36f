#include "http/server/HTTPThrottleSettings.h"

#include <string>

#include "core/AsciiNumerals.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPRequestParameters.h"
#include "http/server/HTTPText.h"

namespace {

uint64_t DecimalOrZero(const UStringRef<UTF8>& text)
{
    uint64_t value = 0;
    if (TryReadAsciiDecimalNumeral(ConstData(text.begin(), text.begin() + text.SizeInUnits()), value) !=
        ReadNumeralResult::success)
        return 0;
    return value;
}

// Whether a field may be one of the throttle fields, which all begin "x-kiv-": most requests carry none,
// and one pass over the names costs less than a look-up of each. A name with a byte outside ASCII may equal
// one after the headers' own case folding, so it is read the long way.
bool MayHoldThrottleFields(const HTTPHeaders& headers)
{
    static const char prefix[] = "x-kiv-";
    for (auto i = headers.begin(); i != headers.end(); ++i) {
        const UStringRef<UTF8> name = i.Name();
        const unsigned char* p = name.begin();
        const std::size_t n = name.SizeInUnits();
        bool match = n >= sizeof prefix - 1;
        for (std::size_t k = 0; k < n; ++k) {
            if (p[k] >= 0x80) return true;
            if (k < sizeof prefix - 1) {
                const unsigned char c = p[k] >= 'A' && p[k] <= 'Z' ? static_cast<unsigned char>(p[k] + 32) : p[k];
                if (c != static_cast<unsigned char>(prefix[k])) match = false;
            }
        }
        if (match) return true;
    }
    return false;
}

}  // namespace

HTTPThrottleSettings ReadThrottleSettings(const HTTPHeaders& headers, const IPAddressUnified& peer)
{
    HTTPThrottleSettings t;
    t.bytesPerSecond = DecimalOrZero(headers.ValueOrEmpty(U8(ThrottleFields::bytesPerSecond)));
    const std::string group = HTTPText::Std(headers.ValueOrEmpty(U8(ThrottleFields::throttleGroup)));
    if (HTTPText::EqualIgnoringCase(group, "ipaddress"))
        t.throttleGroup = CopiedUString<UTF8>(HTTPText::Ref(HTTPText::AddressText(peer)));
    else
        t.throttleGroup = CopiedUString<UTF8>(HTTPText::Ref(group));
    t.dynamic.enabled = DecimalOrZero(headers.ValueOrEmpty(U8(ThrottleFields::dynamicEnabled))) != 0;
    t.dynamic.maxBytesPerSecond = DecimalOrZero(headers.ValueOrEmpty(U8(ThrottleFields::dynamicMaxBytesPerSecond)));
    t.dynamic.minBytesPerSecond = DecimalOrZero(headers.ValueOrEmpty(U8(ThrottleFields::dynamicMinBytesPerSecond)));
    const uint64_t p = DecimalOrZero(headers.ValueOrEmpty(U8(ThrottleFields::dynamicPercentage)));
    t.dynamic.percentage = static_cast<uint8_t>(p > 100 ? 100 : p);
    return t;
}

HTTPThrottleSettings RequestedThrottle(const HTTPRequestParameters& request)
{
    if (!MayHoldThrottleFields(request.headers)) return HTTPThrottleSettings();
    HTTPThrottleSettings t = ReadThrottleSettings(request.headers, request.clientAddress);
    if (request.connection.UsingSSL()) t.dynamic.enabled = false;
    return t;
}
