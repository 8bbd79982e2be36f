#pragma once
// The text forms of times and intervals. Each form has a Buffer writer and a function returning the text
// inline; nothing here allocates. The main form, "Tue, 15 Dec 2026 02:56:11 +0000", is the one times are
// logged and stored in, and the one TextToTime reads back.
//
// A text that does not fit its buffer (a year above 9999, a zone of 100 hours or more) throws DataOverflow.

#include "core/Buffer.h"
#include "core/ConstDataOfCapacity.h"
#include "text/time/DateRecord.h"
#include "text/time/Instant.h"
#include "text/time/TimeInterval.h"
#include "text/time/TimeObject.h"
#include "text/time/TimeOfDay.h"
#include "text/time/TimeZone.h"
#include "text/time/ZonedTimeOfDay.h"

USAsciiStringOfCapacity<16> DateToText(const DateRecord& date);                     // Tue, 15 Dec 2026
USAsciiStringOfCapacity<10> DateToISO8601Text(const DateRecord& date);              // 2026-12-15
USAsciiStringOfCapacity<8> TimeOfDayToText(const TimeOfDay& time);                  // 02:56:11
USAsciiStringOfCapacity<5> TimeZoneToText(TimeZone zone);                           // +0000, -0500
USAsciiStringOfCapacity<14> ZonedTimeOfDayToText(const ZonedTimeOfDay& time);       // 02:56:11 +0000
USAsciiStringOfCapacity<31> TimeToText(const TimeObject& time);     // Tue, 15 Dec 2026 02:56:11 +0000
USAsciiStringOfCapacity<31> TimeToText(Instant instant, TimeZone zone);
USAsciiStringOfCapacity<19> TimeToExcelText(const TimeObject& time);                // 2026-12-15 02:56:11
USAsciiStringOfCapacity<25> TimeToISO8601Text(const TimeObject& time);              // 2026-12-15T02:56:11+0000
USAsciiStringOfCapacity<33> IntervalToText(TimeInterval interval);                  // 1 day, 02:03:04.500

Buffer& operator<<(Buffer& buffer, const DateRecord& date);
Buffer& operator<<(Buffer& buffer, const TimeOfDay& time);
Buffer& operator<<(Buffer& buffer, const TimeZone& zone);
Buffer& operator<<(Buffer& buffer, const ZonedTimeOfDay& time);
Buffer& operator<<(Buffer& buffer, const TimeObject& time);
Buffer& operator<<(Buffer& buffer, TimeInterval interval);
