#pragma once

// Stop requests. Long operations (file copies, transfers, gathers, downloads) call
// Interruptor::ThrowOnStopRequest at their safe points; it throws StopRequest when the work must end.
// The base never interrupts; EventInterruptor watches a stop Event. StopRequest is registered with the
// exception copiers, so a caught one can be thrown again on another thread.

#include "core/DebuggableException.h"
#include "platform/Event.h"

// An expected end of work, not a fault.
class StopRequest : public DebuggableException, public NonDumpableException {};

// The process's stop reaching all work at once: from StopAllWork on, every EventInterruptor and
// ThreadInterruptor reports a stop, whatever its own event or flag says, so work cut short by the stop (a
// transfer ended under it) is taken for the stop it is. AllowWork ends that (a relay run again in one process).
void StopAllWork();
void AllowWork();
bool AllWorkStopped();

class Interruptor {
public:
    Interruptor() = default;
    virtual ~Interruptor() = default;
    // The base does nothing.
    virtual void ThrowOnStopRequest() const {}
};

class EventInterruptor : public Interruptor {
public:
    // The event is not owned and must outlive the interruptor.
    explicit EventInterruptor(const UnixPlatform::Event& stop) : m_stop(&stop) {}
    // Tests the event without waiting; throws StopRequest when it is set.
    void ThrowOnStopRequest() const override;

private:
    const UnixPlatform::Event* m_stop;
};
