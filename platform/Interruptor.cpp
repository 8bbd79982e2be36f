#include "platform/Interruptor.h"

#include "text/CopiedStdException.h"

namespace {

const ExceptionCopierRegistration<StopRequest> stopRequestCopier;

}  // namespace

void EventInterruptor::ThrowOnStopRequest() const
{
    RegisterExceptionCopier<StopRequest>();
    if (UnixPlatform::WaitForSingleEvent(*m_stop, TimeInterval(0)))
        throw StopRequest();
}
