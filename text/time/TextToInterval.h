#pragma once
// Reading intervals from text: an optional sign, then a number of days ("2 days"), a time h:m:s
// ("01:30:00"), or both ("-1 day, 00:00:01"); every number may have a fraction and the clock numbers have
// no range limit. Reads every text that IntervalToText writes, to within a microsecond.

#include "core/ConstData.h"
#include "core/NullOr.h"
#include "text/time/ParsingFailure.h"
#include "text/time/TimeInterval.h"

// Throws ParsingFailure for a text outside the grammar. Results beyond the 64-bit range saturate.
TimeInterval TextToInterval(ConstData text);
// Empty when TextToInterval throws anything.
NullOr<TimeInterval> TryTextToInterval(ConstData text);
