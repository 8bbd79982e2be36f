/*
 * Keeps the process-wide sleeper in one atomic pointer that is never null, so the retry loops can
 * pause through it without a check or lock.
 */
#include "platform/FileRetry.h"

#include <atomic>

#include "core/MilliSecondSleep.h"

namespace UnixPlatform {

namespace {

void RealSleep(uint32_t milliseconds)
{
    MilliSecondSleep(milliseconds);
}

std::atomic<MilliSecondSleeper> currentSleeper{&RealSleep};

}  // namespace

MilliSecondSleeper SetFileRetrySleeper(MilliSecondSleeper sleeper)
{
    return currentSleeper.exchange(sleeper ? sleeper : &RealSleep);
}

void FileRetrySleep(uint32_t milliseconds)
{
    currentSleeper.load()(milliseconds);
}

}  // namespace UnixPlatform
