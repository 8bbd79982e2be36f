#pragma once

// Routines run as a thread started by the platform layer ends (Thread, ThreadGroup, PortableThread and
// LaunchThread threads; not the main thread). The thread-local disposers hang on them.
//
// The lists are not locked: entries are added during static initialisation or a one-time start-up step,
// before the threads that run them exist. They live until the process ends (never destroyed), so a
// detached thread that ends during the process's exit still finds them; a disposer registered with them
// must live as long (the process-wide ThreadLocalPtr objects are built on the heap and never destroyed).

class Callable;

using ThreadExitRoutine = void (*)();

// Appends a routine; routines run in registration order.
void AtThreadExit(ThreadExitRoutine routine);
// Runs every routine in registration order, on the calling thread.
void DoThreadExitRoutines();
// Appends a disposer: its operator() runs (in registration order) at the exit of every such thread.
void CallThreadLocalDisposerAtThreadExit(Callable* disposer);
