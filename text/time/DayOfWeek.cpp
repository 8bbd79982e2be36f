/*
 * Maps days to English names and back through one shared table indexed by the day's value; lookups
 * by day pass through Checked, while the search by text walks the short names.
 */
#include "text/time/DayOfWeek.h"

#include "core/Buffer.h"
#include "text/time/BufferText.h"

namespace
{
struct DayNames
{
    UStringRef<UTF8> shortName[7];
    UStringRef<UTF8> fullName[7];
};

// Built on first use; the function-local static makes that safe when two threads ask at once.
const DayNames& Names()
{
    static const DayNames names = {
        {U8("Sun"), U8("Mon"), U8("Tue"), U8("Wed"), U8("Thu"), U8("Fri"), U8("Sat")},
        {U8("Sunday"), U8("Monday"), U8("Tuesday"), U8("Wednesday"), U8("Thursday"), U8("Friday"),
         U8("Saturday")}};
    return names;
}

// The enum's underlying type can hold any int32_t, so both ends are tested before the value
// becomes an array index.
int32_t Checked(DayOfWeek d)
{
    if (d < Sunday || d > Saturday)
        throw InvalidDay();
    return int32_t(d);
}
}

UStringRef<UTF8> DayOfWeekToText(DayOfWeek d) { return Names().shortName[Checked(d)]; }
UStringRef<UTF8> FullNameOfDayOfWeek(DayOfWeek d) { return Names().fullName[Checked(d)]; }

DayOfWeek TextToDayOfWeek(const UStringRef<UTF8>& text)
{
    for (int32_t d = Sunday; d <= Saturday; ++d)
        if (text == Names().shortName[d])
            return DayOfWeek(d);
    return Sunday;
}

Buffer& operator<<(Buffer& buffer, DayOfWeek d)
{
    // The name is looked up before the first byte is put, so InvalidDay leaves the buffer
    // unchanged.
    PutText(buffer, DayOfWeekToText(d));
    return buffer;
}
