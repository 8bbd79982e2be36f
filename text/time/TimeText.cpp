/*
 * Writes dates, times, zones and intervals as text. The Buffer operators build on one another, a
 * full time being its date, time of day and zone with spaces between, and PutNumber supplies the
 * zero padding that keeps the fields aligned. The functions returning strings run these writers on
 * a local buffer of the form's exact capacity and copy out the filled part, so a capacity has to
 * change together with its format.
 */
#include "text/time/TimeText.h"

#include "core/Numeral.h"
#include "text/time/BufferText.h"

namespace
{
// value in decimal, zero-padded in front to at least `digits` digits.
void PutNumber(Buffer& buffer, uint64_t value, uint32_t digits)
{
    Numeral n(value, 10);
    n.PadTo(digits);
    PutText(buffer, ConstData(n));
}

void PutISODate(Buffer& buffer, const DateRecord& date)
{
    PutNumber(buffer, date.year, 4);
    buffer.Put('-');
    PutText(buffer, MonthToTwoDigits(date.month));
    buffer.Put('-');
    PutNumber(buffer, date.day, 2);
}

// The zone without a colon; seconds of the offset are dropped.
void PutZone(Buffer& buffer, TimeZone zone)
{
    // The sign comes from the whole offset, not from the hours, so -1800 gives -0030 although its
    // hour part is zero. An offset of zero takes the plus sign.
    buffer.Put(zone.seconds >= 0 ? '+' : '-');
    // Widened to 64 bits before negation, so the lowest int32_t has a magnitude too. For -19800
    // this gives 330 minutes, written as -0530.
    const int64_t magnitude = zone.seconds >= 0 ? int64_t(zone.seconds) : -int64_t(zone.seconds);
    const int64_t minutes = magnitude / 60;
    PutNumber(buffer, uint64_t(minutes / 60), 2);
    PutNumber(buffer, uint64_t(minutes % 60), 2);
}

template <unsigned N, class T>
USAsciiStringOfCapacity<N> Write(const T& value)
{
    BufferOfSize<N> buffer;
    buffer << value;
    return USAsciiStringOfCapacity<N>(buffer.Filled());
}
}

Buffer& operator<<(Buffer& buffer, const DateRecord& date)
{
    // The name is computed from the date, never stored.
    buffer << date.DayOfWeek();
    buffer.Put(',');
    buffer.Put(' ');
    // Padding the day to two digits keeps the date at 16 characters for years of up to four
    // digits, the capacity DateToText allows.
    PutNumber(buffer, date.day, 2);
    buffer.Put(' ');
    buffer << date.month;
    buffer.Put(' ');
    PutNumber(buffer, date.year, 4);
    return buffer;
}

Buffer& operator<<(Buffer& buffer, const TimeOfDay& time)
{
    PutNumber(buffer, time.hour, 2);
    buffer.Put(':');
    PutNumber(buffer, time.minute, 2);
    buffer.Put(':');
    PutNumber(buffer, time.second, 2);
    return buffer;
}

Buffer& operator<<(Buffer& buffer, const TimeZone& zone)
{
    PutZone(buffer, zone);
    return buffer;
}

Buffer& operator<<(Buffer& buffer, const ZonedTimeOfDay& time)
{
    buffer << time.time;
    buffer.Put(' ');
    return buffer << time.zone;
}

Buffer& operator<<(Buffer& buffer, const TimeObject& time)
{
    buffer << time.date;
    buffer.Put(' ');
    buffer << time.time;
    buffer.Put(' ');
    return buffer << time.zone;
}

// Writes an optional sign, the days if there are any, then hours, minutes and seconds, and a
// fraction only when it is not zero. For 93784500000 microseconds, days is 1 and r is 7384500000,
// which gives "1 day, 02:03:04.500".
Buffer& operator<<(Buffer& buffer, TimeInterval interval)
{
    const uint64_t day = 86400000000ULL, hour = 3600000000ULL, minute = 60000000ULL, second = 1000000ULL,
                   millisecond = 1000ULL;
    const int64_t t = interval.Microseconds();
    // The sign is written once and all the fields come from the magnitude: -1500000 becomes
    // -00:00:01.500.
    if (t < 0)
        buffer.Put('-');
    // The magnitude of the most negative value is formed in unsigned arithmetic.
    const uint64_t magnitude = t < 0 ? 0 - uint64_t(t) : uint64_t(t);
    const uint64_t days = magnitude / day;
    uint64_t r = magnitude % day;
    if (days > 0)
    {
        PutNumber(buffer, days, 1);
        PutText(buffer, days == 1 ? ConstData(" day") : ConstData(" days"));
        // A whole number of days has no time part.
        if (r == 0)
            return buffer;
        PutText(buffer, ConstData(", "));
    }
    PutNumber(buffer, r / hour, 2);
    buffer.Put(':');
    PutNumber(buffer, (r % hour) / minute, 2);
    buffer.Put(':');
    PutNumber(buffer, (r % minute) / second, 2);
    const uint64_t fraction = r % second;
    if (fraction != 0)
    {
        buffer.Put('.');
        // The fraction takes three digits, or six when microseconds remain. Both groups are
        // padded, so a fraction of 500 is written as .000500 and not as .0500.
        PutNumber(buffer, fraction / millisecond, 3);
        if (fraction % millisecond != 0)
            PutNumber(buffer, fraction % millisecond, 3);
    }
    return buffer;
}

USAsciiStringOfCapacity<16> DateToText(const DateRecord& date) { return Write<16>(date); }

USAsciiStringOfCapacity<10> DateToISO8601Text(const DateRecord& date)
{
    BufferOfSize<10> buffer;
    PutISODate(buffer, date);
    return USAsciiStringOfCapacity<10>(buffer.Filled());
}

USAsciiStringOfCapacity<8> TimeOfDayToText(const TimeOfDay& time) { return Write<8>(time); }
USAsciiStringOfCapacity<5> TimeZoneToText(TimeZone zone) { return Write<5>(zone); }
USAsciiStringOfCapacity<14> ZonedTimeOfDayToText(const ZonedTimeOfDay& time) { return Write<14>(time); }
// The 31 characters are 16 for the date, 8 for the time of day, 5 for the zone and two spaces.
USAsciiStringOfCapacity<31> TimeToText(const TimeObject& time) { return Write<31>(time); }

USAsciiStringOfCapacity<31> TimeToText(Instant instant, TimeZone zone)
{
    return TimeToText(TimeObject(instant, zone));
}

// The zone is left out, so one instant held in two different zones gives two different texts.
USAsciiStringOfCapacity<19> TimeToExcelText(const TimeObject& time)
{
    BufferOfSize<19> buffer;
    PutISODate(buffer, time.date);
    buffer.Put(' ');
    buffer << time.time;
    return USAsciiStringOfCapacity<19>(buffer.Filled());
}

USAsciiStringOfCapacity<25> TimeToISO8601Text(const TimeObject& time)
{
    BufferOfSize<25> buffer;
    PutISODate(buffer, time.date);
    buffer.Put('T');
    buffer << time.time;
    PutZone(buffer, time.zone);
    return USAsciiStringOfCapacity<25>(buffer.Filled());
}

// The most negative interval, -106751991 days, 04:00:54.775808, takes 32 characters and so still
// fits.
USAsciiStringOfCapacity<33> IntervalToText(TimeInterval interval) { return Write<33>(interval); }
