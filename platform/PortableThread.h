#pragma once

// Detached threads on a plain function. A self-deleting PortableThread frees itself and its start record
// when its function returns; an abandon-waiting one marks itself complete and waits (in 100 ms steps) until
// its owner calls Abandon, then frees itself. The owner must not touch the object after Abandon.
// LaunchThread starts a self-deleting thread and reports a failed start by ThreadPoolError.
//
// Every thread gets at least MinimumStackSize() bytes of stack and runs the thread-exit routines as it ends.

#include <pthread.h>

#include <atomic>

#include "core/DebuggableException.h"

class ThreadPoolError : public DebuggableException {};

using PortableThreadFunction = void (*)(void*);

class PortableThread {
public:
    PortableThread(PortableThreadFunction function, void* argument, bool selfDeleting);
    PortableThread(const PortableThread&) = delete;
    PortableThread& operator=(const PortableThread&) = delete;
    ~PortableThread() = default;

    // True at once when already started. Otherwise starts the thread; each failing step writes one line
    // to standard error and returns false.
    bool Start();
    // Lets an abandon-waiting thread free itself once its function has returned.
    void Abandon() { m_abandoned = true; }
    bool IsComplete() const { return m_complete; }

    // False for a null function; otherwise a self-deleting thread, started (deleted when the start fails).
    static bool RunPortableThread(PortableThreadFunction function, void* argument);
    // Null for a null function or a failed start; otherwise an abandon-waiting thread, started.
    static PortableThread* CreatePortableThread(PortableThreadFunction function, void* argument);
    // The same, not yet started.
    static PortableThread* CreatePortableThreadSuspended(PortableThreadFunction function, void* argument);

private:
    struct StartRecord;

    static void* WaitForCompletion(void* record);
    static void* WaitForAbandon(void* record);
    void Complete() { m_complete = true; }

    std::atomic<bool> m_abandoned;
    std::atomic<bool> m_complete;
    PortableThreadFunction m_function;
    void* m_argument;
    bool m_notStarted;
    bool m_selfDeleting;
    pthread_t m_thread;
};

// Runs function(argument) on a new self-deleting thread; ThreadPoolError when it cannot start.
void LaunchThread(PortableThreadFunction function, void* argument);
