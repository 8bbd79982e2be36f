#pragma once

// ThreadInterruptor: the stop flag that an owner hands to the threads it starts (download and upstream
// threads, the upload worker). The owner sets and clears the flag through the guarded value; the threads
// test it at their safe points.

#include "core/MutexGuarded.h"
#include "platform/Interruptor.h"

class ThreadInterruptor : public Interruptor {
public:
    // Throws StopRequest while the flag is set, and once all work is stopped.
    void ThrowOnStopRequest() const override
    {
        if (AllWorkStopped() || *stop.Acquire()) throw StopRequest();
    }

    MutexGuarded<bool> stop{false};
};
