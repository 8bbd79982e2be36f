#pragma once

// Threads, thread groups and thread-local values: start here.
//
//   platform/Callable.h        the thread body interface and the function-holding body
//   platform/Thread.h          joinable threads (UnixPlatform::Thread, CreateThread, TryJoinThread) and
//                              AutoThread, their sole owner
//   platform/ThreadGroup.h     ThreadGroup: threads owned together, joined on destruction (this header)
//   platform/PortableThread.h  detached threads that free their own bookkeeping; LaunchThread
//   platform/ThreadExit.h      routines run as platform threads end
//   platform/ThreadLocal.h     per-thread values deleted at thread exit
//   platform/ThreadName.h      the per-thread name shown in log lines as "{name} ({id})"
//   platform/NewHandler.h      MemoryFullError and the new-handler
//   platform/Interruptor.h, platform/BackgroundWorker.h    stop requests and the background worker
//   platform/TaskScheduler.h   event-driven and periodic tasks
//
// A ThreadGroup is used from the one thread that owns it (it takes no lock). Every thread of a group
// shares ownership of its body, so a body lives until its thread has finished with it, also when the
// group abandons the thread.
//
// Starting a body costs the same however many threads the group holds: the thread idle the longest is
// taken from the front of the waiting threads and woken alone, and reaping looks at the threads only when
// one of them has announced its end since the last reap.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/SharingPtr.h"
#include "platform/Callable.h"
#include "platform/Thread.h"

class ThreadGroup {
public:
    // ReuseIdleThreads: a body goes to a thread of the group that finished its last body and waits (a few
    // seconds) for another, or else to a new thread. Each body still ends with the thread-exit routines, so a
    // body finds the thread as a new one; what is saved is the creation and the release of the stack.
    // The thread's kernel name stays what the last body made it.
    enum Threads { NewThreadEach, ReuseIdleThreads };
    struct IdleThreads;  // the shared state of the reusing threads
    struct Ends;         // the count of threads whose body has ended, not yet reaped

    explicit ThreadGroup(Threads threads = NewThreadEach);
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    // Joins every thread.
    ~ThreadGroup();

    // Starts the body in the group. When the start fails the body is deleted and ThreadError propagates.
    void CreateThread(std::unique_ptr<Callable> body);
    // Joins every thread in creation order, then empties the group.
    void JoinAll();
    // Joins the threads that have finished and drops them, keeping the order of the others. Looks at the
    // threads only when one has ended since the last reap found it still ending.
    void ReapFinishedThreads();
    // Lets every thread run on without joining it; each keeps its body alive until it ends.
    void AbandonThreads();

    uint32_t NumberOfThreads() const { return static_cast<uint32_t>(m_threads.size()); }
    // ReapFinishedThreads, then the number left.
    uint32_t NumberOfActiveThreads();

    // What starting and reaping cost, counted (from any thread): the threads started (not the bodies handed
    // to idle ones), and the threads reaping has looked at.
    uint64_t StartedThreadCount() const { return m_started.load(std::memory_order_relaxed); }
    uint64_t ReapStepCount() const { return m_reapSteps.load(std::memory_order_relaxed); }
    // The threads waiting for a body (reuse only); from any thread while the group is neither joined nor
    // abandoned.
    uint32_t IdleThreadCount() const;

private:
    using Pair = std::pair<UnixPlatform::Thread, SharingPtr<Callable>>;

    static void JoinThreadGroupPair(const Pair& pair);
    static bool TryJoinThreadGroupPair(const Pair& pair);
    // Tells the waiting threads to end (reuse only).
    void EndIdleThreads();

    std::vector<Pair> m_threads;
    std::shared_ptr<IdleThreads> m_idle;  // reuse only; shared with the threads, which may outlive the group
    // Shared with the threads; a new one when the group lets go of them all (JoinAll, AbandonThreads), so an
    // abandoned thread's end is not counted against the threads started after.
    std::shared_ptr<Ends> m_ends;
    std::atomic<uint64_t> m_started{0};
    std::atomic<uint64_t> m_reapSteps{0};
};

// Reaps the group's finished threads, then starts a copy of the function in it. An exception that leaves the
// function is dropped on its thread, without a log line.
void CreateThread(ThreadGroup& group, const std::function<void()>& function);
