#pragma once

// Joinable threads. UnixPlatform::CreateThread starts a POSIX thread (stack at least MinimumStackSize()
// bytes) that runs a Callable, then the thread-exit routines, then sets its finished flag, which lets an
// owner join it without blocking (TryJoinThread). AutoThread is the sole owner of one thread: its
// destructor joins it. The thread layer handles no exception that leaves a body: bodies catch what they
// must survive.
//
// The thread's bookkeeping (ThreadData) is shared by the handles and the running thread itself, so a
// thread whose handles are all gone still finishes on live memory. A body given as a SharingPtr is kept
// alive by the running thread as well; a body given by reference must outlive the thread.

#include <pthread.h>

#include <cstdint>

#include "core/DebuggableException.h"
#include "core/MutexGuarded.h"
#include "core/SharingPtr.h"
#include "platform/Callable.h"

namespace UnixPlatform {

// A failing pthread call of a thread start or join; carries the pthread result.
class ThreadError : public DebuggableException {
public:
    explicit ThreadError(int32_t code) : m_code(code) {}
    int32_t Code() const { return m_code; }

private:
    int32_t m_code;
};

struct ThreadData {
    explicit ThreadData(Callable* body) : body(body), finished(false) {}
    ThreadData(Callable* body, const SharingPtr<Callable>& keeper) : body(body), keeper(keeper), finished(false) {}

    Callable* body;               // the body to run
    SharingPtr<Callable> keeper;  // keeps an owned body alive while the thread runs (may be null)
    MutexGuarded<bool> finished;  // set after the body and the exit routines have run
};

// A handle to a joinable thread; copied freely. The default handle is empty (no thread).
class Thread {
public:
    Thread() : m_thread(), m_started(false) {}
    Thread(pthread_t thread, const SharingPtr<ThreadData>& data) : m_thread(thread), m_started(true), m_data(data) {}

    bool IsEmpty() const { return !m_started; }
    pthread_t PThread() const { return m_thread; }
    // Whether the body and the exit routines have run (true for the empty handle).
    bool IsFinished() const;

private:
    pthread_t m_thread;
    bool m_started;
    SharingPtr<ThreadData> m_data;
};

// The stack size every platform thread gets at least: 524,288 bytes.
constexpr uint32_t MinimumStackSize() { return 0x80000; }

// Starts a joinable thread on the body, which must outlive it. ThreadError when a pthread call fails.
Thread CreateThread(Callable& body);
// The same, the running thread sharing ownership of the body.
Thread CreateThread(const SharingPtr<Callable>& body);
// Nothing for the empty handle; otherwise pthread_join (ThreadError on failure).
void JoinThread(Thread thread);
// True for the empty handle; false while the thread's body runs; otherwise joins and returns true.
bool TryJoinThread(Thread thread);
// The calling thread's identifier as shown in log lines: the kernel's thread id, unique among the
// process's live threads.
uint32_t CurrentThreadIdentifier();

}  // namespace UnixPlatform

bool TryJoinThread(UnixPlatform::Thread thread);

// The sole owner of one thread (or of none); joins it when destroyed. Move-only.
class AutoThread {
public:
    AutoThread() = default;
    AutoThread(AutoThread&& other) noexcept { Swap(other); }
    // Takes other's thread; the thread owned before is joined before the assignment returns.
    AutoThread& operator=(AutoThread&& other);
    AutoThread(const AutoThread&) = delete;
    AutoThread& operator=(const AutoThread&) = delete;
    ~AutoThread();

    static AutoThread CreateThread(Callable& body);
    static AutoThread CreateThread(const SharingPtr<Callable>& body);
    static AutoThread Seize(UnixPlatform::Thread thread);

    // Gives the thread up without joining it; this object is left empty.
    UnixPlatform::Thread Release();
    void Swap(AutoThread& other) noexcept;
    const UnixPlatform::Thread& Get() const { return m_thread; }

private:
    UnixPlatform::Thread m_thread;
};
