// The binary record format read from outside bytes: the first byte picks the record type, the rest is its
// encoding. Whatever decodes must encode to bytes that decode to the same encoding again.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/variant.hpp>

#include "core/DebuggableException.h"
#include "formats/DataSerialize.h"
#include "formats/URL.h"

namespace {

using Nested = std::map<std::string, std::vector<NullOr<boost::variant<uint32_t, std::string>>>>;

template <class T>
void RoundTrip(ConstData bytes)
{
    T value;
    try {
        value = DataSerialize<T>(bytes);
    } catch (const DebuggableException&) {
        return;
    }
    const std::string once = DataSerialize(value);
    const std::string twice = DataSerialize(DataSerialize<T>(ConstData(once.data(), once.size())));
    if (once != twice)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const ConstData bytes(data + 1, data + size);
    switch (data[0] % 8) {
    case 0: RoundTrip<Nested>(bytes); break;
    case 1: RoundTrip<std::vector<std::string>>(bytes); break;
    case 2: RoundTrip<std::map<uint32_t, long long>>(bytes); break;
    case 3: RoundTrip<URL>(bytes); break;
    case 4: {
        // The calendar holds years 0 and up: earlier instants do not come back.
        const long long microseconds = bytes.Length() >= 8 ? DataSerialize<Instant>(bytes).Microseconds() : 0;
        if (microseconds > -1900LL * 365 * 86400 * 1000000)
            RoundTrip<TimeObject>(bytes);
        break;
    }
    case 5: RoundTrip<std::vector<DateRecord>>(bytes); break;
    case 6: RoundTrip<std::vector<NullOr<TimeOfDay>>>(bytes); break;
    default: RoundTrip<boost::variant<double, bool, AutoUString<UTF8>, Instant, TimeInterval>>(bytes); break;
    }
    return 0;
}
