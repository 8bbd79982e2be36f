#pragma once

#include <cstdint>

// Sleeps the given number of milliseconds on the monotonic clock; an interrupting signal does not cut the
// sleep short.
void MilliSecondSleep(uint32_t milliseconds);
