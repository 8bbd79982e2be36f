#pragma once

// The process's stop reaching every transfer at once. CutAll stops all work (StopAllWork: every event and thread
// interruptor reports a stop, so the work around a cut transfer takes it for the stop it is), every transfer
// throws StopRequest at its next step, and a sender waiting on its sockets is woken by the descriptor it waits
// on beside them (readable from the cut on): a transfer stalled on a silent peer ends when the stop comes, not
// when its wait or its inactivity time-out would have ended. Allow ends a cut (a relay run again in one
// process). Safe from any thread, never inside a signal handler.

namespace TransferStop {

// Returns how many transfers were waiting on their peers when the cut came: those it woke.
int CutAll();
void Allow();
bool IsCut();
// Throws StopRequest while transfers are cut.
void ThrowWhenCut();
// A descriptor that is readable while transfers are cut, for a wait to take beside its own; -1 when the
// system gave none (the wait then ends at its time-out, and the step after it sees the cut).
int WakeDescriptor();

// Held by a sender for as long as it waits on its sockets, so that a cut can say how many it woke.
class Waiting {
public:
    Waiting();
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
};

}  // namespace TransferStop
