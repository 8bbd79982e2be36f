// Time and interval text from outside (HTTP dates, settings, site content): the first byte picks the
// reader. Whatever reads writes as text that reads back to the same value (intervals to within the
// microsecond the text form keeps); everything else fails with the readers' errors.

#include <cstdint>
#include <cstdlib>

#include "core/DebuggableException.h"
#include "text/time/TextToInterval.h"
#include "text/time/TextToTime.h"
#include "text/time/TimeText.h"

namespace {

UStringRef<UTF8> Text(ConstData bytes) { return UStringRef<UTF8>(bytes.begin(), bytes.end()); }

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

void Read(unsigned reader, ConstData text)
{
    switch (reader) {
    case 0: {
        const TimeObject time = TextToTime(Text(text));
        Check(TextToTime(Text(TimeToText(time))) == time);
        TimeToISO8601Text(time);
        TimeToExcelText(time);
        break;
    }
    case 1: {
        const TimeObject time = TextToTime(Text(text), TimeZone::GMT());
        Check(TextToTime(Text(TimeToText(time)), TimeZone::GMT()) == time);
        break;
    }
    case 2: {
        const DateRecord date = TextToDate(Text(text));
        Check(TextToDate(Text(DateToText(date))) == date);
        DateToISO8601Text(date);
        break;
    }
    case 3: {
        const TimeOfDay time = TextToTimeOfDay(Text(text));
        Check(TextToTimeOfDay(Text(TimeOfDayToText(time))) == time);
        break;
    }
    case 4: {
        const ZonedTimeOfDay time = TextToZonedTimeOfDay(Text(text));
        Check(TextToZonedTimeOfDay(Text(ZonedTimeOfDayToText(time))) == time);
        break;
    }
    case 5:
        Text_YYYYMMDDhhmm_ToTimeObject(Text(text), TimeZone::GMT());
        break;
    default: {
        TryTextToInterval(text);
        const TimeInterval interval = TextToInterval(text);
        const TimeInterval back = TextToInterval(IntervalToText(interval));
        const long long difference = back.Microseconds() - interval.Microseconds();
        Check(difference >= -1 && difference <= 1);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    try {
        Read(data[0] % 7, ConstData(data + 1, data + size));
    } catch (const DebuggableException&) {
    }
    return 0;
}
