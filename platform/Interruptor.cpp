/*
 * Ends work by exception when either the process-wide flag or the interruptor's own event is set;
 * the flag is tested first, so a general stop needs no event test.
 */
#include "platform/Interruptor.h"

#include <atomic>

#include "text/CopiedStdException.h"

namespace {

const ExceptionCopierRegistration<StopRequest> stopRequestCopier;

std::atomic<bool> allStopped{false};

}  // namespace

void StopAllWork() { allStopped.store(true); }

void AllowWork() { allStopped.store(false); }

bool AllWorkStopped() { return allStopped.load(); }

void EventInterruptor::ThrowOnStopRequest() const
{
    RegisterExceptionCopier<StopRequest>();
    if (AllWorkStopped() || UnixPlatform::WaitForSingleEvent(*m_stop, TimeInterval(0)))
        throw StopRequest();
}
