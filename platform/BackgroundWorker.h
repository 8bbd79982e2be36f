#pragma once

// BackgroundWorker: the base of a worker thread that calls DoWork at the pace DoWork itself sets (its
// result: milliseconds to wait before the next call, rounded up to the worker's 100 ms tick), and that
// other threads pause, resume and shut down. Requests and acknowledgements are atomic flags polled every
// tick by the worker and every 50 ms by the requester.
//
// The worker thread shares ownership of its flags, so a request that timed out leaves nothing behind on
// freed memory. It calls the worker object only under a lock that DetachWorkerThread takes: once that has
// returned the thread never touches the object again (it waits for a DoWork in progress to return). The
// base destructor detaches; a subclass whose DoWork uses its own members calls DetachWorkerThread() first
// in its destructor, so the thread cannot run DoWork on a half-destroyed object.

#include <cstdint>
#include <memory>

#include "core/DebuggableException.h"

// Thrown by a DoWork to abandon its unit of work; dropped like any other failure of DoWork.
class InterruptWorkException : public DebuggableException {};

// How the worker thread sleeps between its ticks; tests supply one that advances time of their own.
class WorkerSleeper {
public:
    virtual ~WorkerSleeper() = default;
    // The real sleeper: MilliSecondSleep.
    virtual void Sleep(uint32_t milliseconds) const;
};

class BackgroundWorker {
public:
    // A null sleeper is the real one. The worker thread shares ownership of the sleeper.
    explicit BackgroundWorker(bool startPaused, std::shared_ptr<const WorkerSleeper> sleeper = nullptr);
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;
    virtual ~BackgroundWorker();

    // Requests the end and waits at most the given number of seconds; whether the thread has ended.
    virtual bool Shutdown(uint32_t seconds);
    // Requests a pause and waits at most the given number of seconds; whether the worker has paused.
    virtual bool Pause(uint32_t seconds);
    // One unit of work; returns how many milliseconds to wait before the next call. An exception that
    // leaves it is dropped and the call is made again on the next tick.
    virtual uint32_t DoWork() = 0;
    virtual void NotifyShutdownRequested() {}
    virtual void NotifyPauseRequested() {}
    // Stores the state the worker thread acts on; an override calls this base form.
    virtual void SetPausedFlag(bool paused);

    // Starts the worker thread (detached); ThreadPoolError when it cannot start. Launched once.
    void Launch();
    // Requests a resume and waits at most the given number of seconds; whether the worker has resumed.
    bool Resume(uint32_t seconds);

protected:
    // Stops the thread from calling this object; waits for a DoWork in progress. Idempotent.
    void DetachWorkerThread();
    bool Paused() const;

private:
    struct State;

    static void ThreadRoutine(void* argument);

    std::shared_ptr<State> m_state;
};

// Pauses a worker for a scope: Pause(seconds) on construction, Resume(seconds) on destruction.
class PauseBackgroundWorker {
public:
    PauseBackgroundWorker(BackgroundWorker& worker, uint32_t seconds) : m_worker(worker), m_seconds(seconds)
    {
        m_worker.Pause(m_seconds);
    }
    ~PauseBackgroundWorker() { m_worker.Resume(m_seconds); }
    PauseBackgroundWorker(const PauseBackgroundWorker&) = delete;
    PauseBackgroundWorker& operator=(const PauseBackgroundWorker&) = delete;

private:
    BackgroundWorker& m_worker;
    uint32_t m_seconds;
};
