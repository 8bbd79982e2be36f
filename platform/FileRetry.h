#pragma once
// The retry loop shared by every retrying file operation (the forms whose names end in WithRetry): run the
// operation; on failure sleep, double the pause and run it again, up to a fixed number of attempts; report a
// late success or the final failure to the FileRetryLog and let the last failure propagate unchanged.
//
// The pauses go through a replaceable sleeper so that tests can count them instead of sleeping 10 seconds.

#include <cstdint>

#include "platform/FileErrors.h"
#include "platform/FileRetryLog.h"
#include "text/UStringRef.h"

class FileLocation;

namespace UnixPlatform {

// Blocks the calling thread for the given milliseconds.
using MilliSecondSleeper = void (*)(uint32_t milliseconds);

// Replaces the sleeper of the retry loops and returns the previous one; null restores the real sleep.
MilliSecondSleeper SetFileRetrySleeper(MilliSecondSleeper sleeper);

// Sleeps through the current sleeper.
void FileRetrySleep(uint32_t milliseconds);

}  // namespace UnixPlatform

struct FileRetrySchedule {
    uint32_t maxAttempts;
    uint32_t firstPauseMilliseconds;
    // The empty location is a caller's mistake, not a passing condition: such operations never retry it.
    bool emptyLocationIsFinal;
};

// 9 attempts, pauses doubling from 40 ms (10.2 s in all); the empty location is never retried.
constexpr FileRetrySchedule kFileOperationRetry{9, 40, true};
// 8 attempts, pauses doubling from 16 ms (2.032 s in all); every failure is retried.
constexpr FileRetrySchedule kShortFileRetry{8, 16, false};

template <class Operation>
void RunFileRetry(const FileRetrySchedule& schedule, const UStringRef<UTF8>& name, const FileLocation* first,
                  const FileLocation* second, const FileRetryLog& log, Operation&& operation)
{
    uint32_t pause = schedule.firstPauseMilliseconds;
    for (uint32_t attempt = 1;; ++attempt) {
        try {
            operation();
            if (attempt > 1) log.LogRetrySuccess(name, first, second, attempt);
            return;
        } catch (const EmptyFileLocationError&) {
            if (schedule.emptyLocationIsFinal) throw;
            if (attempt >= schedule.maxAttempts) {
                log.LogRetryFailure(name, first, second, attempt);
                throw;
            }
        } catch (...) {
            if (attempt >= schedule.maxAttempts) {
                log.LogRetryFailure(name, first, second, attempt);
                throw;
            }
        }
        UnixPlatform::FileRetrySleep(pause);
        pause *= 2;
    }
}
