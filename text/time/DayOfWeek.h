#pragma once
// Days of the week with their English names.

#include "core/DebuggableException.h"
#include "text/UStringRef.h"

#include <cstdint>

#include "core/Buffer.h"

enum DayOfWeek : int32_t
{
    Sunday = 0, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday
};

// A DayOfWeek outside 0 to 6 where a day name is looked up.
class InvalidDay : public DebuggableException {};

UStringRef<UTF8> DayOfWeekToText(DayOfWeek d);      // "Sun"
UStringRef<UTF8> FullNameOfDayOfWeek(DayOfWeek d);  // "Sunday"
// The day whose short name equals the text exactly (case matters); Sunday when none does.
DayOfWeek TextToDayOfWeek(const UStringRef<UTF8>& text);
Buffer& operator<<(Buffer& buffer, DayOfWeek d);
