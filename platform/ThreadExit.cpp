#include "platform/ThreadExit.h"

#include "core/ExtensibleArray.h"
#include "platform/Callable.h"

namespace {

// Never destroyed: a detached thread may still end, and run the routines, while the process exits.
ExtensibleArray<ThreadExitRoutine, 5>& ExitRoutines()
{
    static auto* routines = new ExtensibleArray<ThreadExitRoutine, 5>;
    return *routines;
}

ExtensibleArray<Callable*, 5>& Disposers()
{
    static auto* disposers = new ExtensibleArray<Callable*, 5>;
    return *disposers;
}

void RunDisposers()
{
    ExtensibleArray<Callable*, 5>& disposers = Disposers();
    for (uint32_t i = 0; i < disposers.Count(); ++i)
        (*disposers[i])();
}

// The one exit routine that runs the thread-local disposers.
const bool disposersRegistered = (AtThreadExit(&RunDisposers), true);

}  // namespace

void AtThreadExit(ThreadExitRoutine routine)
{
    ExitRoutines().Add(routine);
}

void DoThreadExitRoutines()
{
    ExtensibleArray<ThreadExitRoutine, 5>& routines = ExitRoutines();
    for (uint32_t i = 0; i < routines.Count(); ++i)
        routines[i]();
}

void CallThreadLocalDisposerAtThreadExit(Callable* disposer)
{
    static_cast<void>(disposersRegistered);
    Disposers().Add(disposer);
}
