#pragma once
// Computes the date, time of day and zone of a time text from its token values.

#include "core/FiniteStack.h"
#include "text/time/DateRecord.h"
#include "text/time/TimeOfDay.h"
#include "text/time/TimeRPNSemantics.h"
#include "text/time/TimeZone.h"

class TimeAutomaton : public TimeRPNSemantics
{
public:
    TimeAutomaton() : zoneGiven(false), dayOfWeekMatches(true) {}

    // Empties the values and clears the flags; date, time and zone keep their values.
    void Reset() override;
    void PushNumber(int32_t value) override;
    void Add1900() override;
    void BuildDate() override;
    void CheckDay() override;
    void BuildTimeWithSeconds() override;
    void BuildTimeWithNoSeconds() override;
    void MakeNamedZone() override;
    void MakePositiveZone() override;
    void MakeNegativeZone() override;

    // The day of the week matches, the date and the time of day are valid.
    bool Valid() const;

    const DateRecord& Date() const { return date; }
    const TimeOfDay& Time() const { return time; }
    const TimeZone& Zone() const { return zone; }
    bool ZoneGiven() const { return zoneGiven; }
    bool DayOfWeekMatches() const { return dayOfWeekMatches; }

private:
    int32_t Value(uint32_t depth) const { return *values.AtDepth(depth); }
    static int32_t HoursMinutesToSeconds(int32_t hhmm) { return ((hhmm / 100) * 60 + hhmm % 100) * 60; }

    FiniteStack<int32_t, 6> values;
    DateRecord date;
    TimeOfDay time;
    TimeZone zone;
    bool zoneGiven;
    bool dayOfWeekMatches;
};
