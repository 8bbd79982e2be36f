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
    enum Threads { NewThreadEach, ReuseIdleThreads };
    struct IdleThreads;  // the shared state of the reusing threads

    explicit ThreadGroup(Threads threads = NewThreadEach);
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    // Joins every thread.
    ~ThreadGroup();

    // Starts the body in the group. When the start fails the body is deleted and ThreadError propagates.
    void CreateThread(std::unique_ptr<Callable> body);
    // Joins every thread in creation order, then empties the group.
    void JoinAll();
    // Joins the threads that have finished and drops them, keeping the order of the others.
    void ReapFinishedThreads();
    // Lets every thread run on without joining it; each keeps its body alive until it ends.
    void AbandonThreads();

    uint32_t NumberOfThreads() const { return static_cast<uint32_t>(m_threads.size()); }
    // ReapFinishedThreads, then the number left.
    uint32_t NumberOfActiveThreads();

private:
    using Pair = std::pair<UnixPlatform::Thread, SharingPtr<Callable>>;

    static void JoinThreadGroupPair(const Pair& pair);
    static bool TryJoinThreadGroupPair(const Pair& pair);
    // Tells the waiting threads to end (reuse only).
    void EndIdleThreads();

    std::vector<Pair> m_threads;
    std::shared_ptr<IdleThreads> m_idle;  // reuse only; shared with the threads, which may outlive the group
};

// Reaps the group's finished threads, then starts a copy of the function in it. An exception that leaves the
// function is dropped on its thread, without a log line.
void CreateThread(ThreadGroup& group, const std::function<void()>& function);
