#pragma once
// Turning a wait expressed as a TimeInterval from now into the absolute deadline of a POSIX timed wait.
// It lives with the time values because it is written on TimeInterval, which core/ cannot see.
//
// Deadlines are on CLOCK_MONOTONIC: waits are not moved by changes of the system clock. Condition
// variables that take these deadlines must be created with pthread_condattr_setclock(CLOCK_MONOTONIC).
// time_t is 64 bits here, so nothing saturates in 2038; the largest interval ("wait without end") gives
// a deadline hundreds of thousands of years ahead.

#include "text/time/TimeInterval.h"

#include <time.h>

namespace UnixPlatform
{
// The caller's error policy for the clock call: receives the int result of clock_gettime.
using TimeoutClockCheck = void (*)(int result);

// The clock that wait deadlines are measured on.
constexpr clockid_t TimeoutClock = CLOCK_MONOTONIC;

// The absolute deadline interval from now on TimeoutClock; a negative interval counts as 0.
timespec ConvertToTimeout(TimeInterval interval, TimeoutClockCheck check);

// The same from a given reading of the clock (pure).
timespec ConvertToTimeout(TimeInterval interval, const timespec& now);
}
