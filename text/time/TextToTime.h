#pragma once
// Reading times from text: the form that TimeToText writes ("Tue, 15 Dec 2026 02:56:11 +0000"), with an
// optional day name, a day of 1 or 2 digits, a year of 4, 3 or 2 digits (2 digits add 1900), an optional
// seconds field and an optional zone (+hhmm, -hhmm, a zone word, or a military letter, which counts as no
// zone). Words are matched in any case and white space may stand between any tokens.
//
// Texts outside the grammar throw ParsingFailure; impossible values throw NoSuchDate, NoSuchTimeOfDay or
// WrongDayOfWeek; a missing zone where none is given throws NoTimeZone (all but ParsingFailure are
// InvalidTime). Parsing allocates nothing.

#include "text/UStringRef.h"
#include "text/time/DateRecord.h"
#include "text/time/InvalidTime.h"
#include "text/time/ParsingFailure.h"
#include "text/time/TimeObject.h"
#include "text/time/TimeOfDay.h"
#include "text/time/TimeZone.h"
#include "text/time/ZonedTimeOfDay.h"

// The date and time as written, in the zone written.
TimeObject TextToTime(const UStringRef<UTF8>& text);
// A text without a zone is read in z; one with a zone is converted into z.
TimeObject TextToTime(const UStringRef<UTF8>& text, TimeZone z);
// "Tue, 15 Dec 2026" or "15 Dec 26".
DateRecord TextToDate(const UStringRef<UTF8>& text);
// "2:56" or "02:56:11".
TimeOfDay TextToTimeOfDay(const UStringRef<UTF8>& text);
// "02:56:11 +0100"; NoTimeZone without a zone.
ZonedTimeOfDay TextToZonedTimeOfDay(const UStringRef<UTF8>& text);
ZonedTimeOfDay TextToZonedTimeOfDay(const UStringRef<UTF8>& text, TimeZone z);

// A compact run of digits YYYYMMDD[hh[mm[ss]]] read in zone z. Other lengths, and dates or times that
// cannot exist (20261399), throw InvalidTime (NoSuchDate, NoSuchTimeOfDay); bytes that are not digits throw
// NotANumeral.
TimeObject Text_YYYYMMDDhhmm_ToTimeObject(const UStringRef<UTF8>& text, const TimeZone& z);
