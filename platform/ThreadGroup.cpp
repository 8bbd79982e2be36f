#include "platform/ThreadGroup.h"

#include <cxxabi.h>
#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "platform/ThreadExit.h"

namespace {

constexpr time_t kIdleLifeSeconds = 5;

// One idle thread: the group hands it a body in its slot and wakes it alone.
struct Waiter {
    enum : uint32_t { cWaiting = 0, cHanded = 1, cEnd = 2 };
    // The futex word; the body is written before it turns cHanded.
    std::atomic<uint32_t> state{cWaiting};
    SharingPtr<Callable> body;
    // Linked among the waiting threads while it waits, under the idle lock.
    Waiter* previous = nullptr;
    Waiter* next = nullptr;
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is a plain 32-bit integer");

uint32_t* FutexWord(std::atomic<uint32_t>& state) { return reinterpret_cast<uint32_t*>(&state); }

// Sleeps while the word holds value, at most the relative time; false on the time-out.
bool FutexWait(std::atomic<uint32_t>& state, uint32_t value, const timespec& relative)
{
    const long result = ::syscall(SYS_futex, FutexWord(state), FUTEX_WAIT_PRIVATE, value, &relative, nullptr, 0);
    return result == 0 || errno != ETIMEDOUT;
}

void FutexWake(std::atomic<uint32_t>& state)
{
    ::syscall(SYS_futex, FutexWord(state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

// The threads waiting for a body, in the order they began to wait. The one waiting longest takes the next body:
// the scheduler runs a thread woken after a long sleep soon, while one that has just run waits behind the others
// for its fair share, so handing work to the threads that ran last would leave requests waiting on a busy core.
struct ThreadGroup::IdleThreads {
    std::mutex mutex;
    Waiter* first = nullptr;
    Waiter* last = nullptr;
    uint32_t waiting = 0;
    bool ending = false;

    void Append(Waiter& waiter)
    {
        waiter.previous = last;
        waiter.next = nullptr;
        (last ? last->next : first) = &waiter;
        last = &waiter;
        ++waiting;
    }
    void Unlink(Waiter& waiter)
    {
        (waiter.previous ? waiter.previous->next : first) = waiter.next;
        (waiter.next ? waiter.next->previous : last) = waiter.previous;
        waiter.previous = waiter.next = nullptr;
        --waiting;
    }
};

struct ThreadGroup::Ends {
    std::atomic<uint32_t> unreaped{0};
};

namespace {

// Counts the thread's end however its body leaves (a return, an exception, a forced unwind).
struct EndCount {
    std::shared_ptr<ThreadGroup::Ends> ends;
    ~EndCount() { ends->unreaped.fetch_add(1, std::memory_order_release); }
};

// The body of a thread of a group that starts a thread per body.
class CountedBody : public Callable {
public:
    CountedBody(const SharingPtr<Callable>& body, std::shared_ptr<ThreadGroup::Ends> ends)
        : m_body(body), m_ends(std::move(ends))
    {
    }
    void operator()() override
    {
        const EndCount count{m_ends};
        (*m_body)();
    }

private:
    SharingPtr<Callable> m_body;
    std::shared_ptr<ThreadGroup::Ends> m_ends;
};

// The body of a reusing thread: its first body, then whatever the group hands it while it waits.
class ReusingThreadBody : public Callable {
public:
    ReusingThreadBody(const SharingPtr<Callable>& first, std::shared_ptr<ThreadGroup::IdleThreads> idle,
                      std::shared_ptr<ThreadGroup::Ends> ends)
        : m_next(first), m_idle(std::move(idle)), m_ends(std::move(ends))
    {
    }

    void operator()() override
    {
        const EndCount count{m_ends};
        while (m_next) {
            (*m_next)();
            // The body goes before the thread waits: it may hold shares others count.
            m_next = SharingPtr<Callable>();
            DoThreadExitRoutines();
            Wait();
        }
    }

    // On the group's thread, under the idle lock: the next body, for a thread that waits.
    static void Hand(Waiter& waiter, const SharingPtr<Callable>& body)
    {
        waiter.body = body;
        waiter.state.store(Waiter::cHanded, std::memory_order_release);
    }

private:
    // Leaves the next body in m_next, or null when the thread is to end.
    void Wait()
    {
        ThreadGroup::IdleThreads& idle = *m_idle;
        {
            std::lock_guard<std::mutex> lock(idle.mutex);
            if (idle.ending) return;
            m_waiter.state.store(Waiter::cWaiting, std::memory_order_relaxed);
            idle.Append(m_waiter);
        }
        // A wake-up that finds the word unchanged is only a new look; a late wake-up meant for an earlier wait
        // gives this one its whole life again.
        const timespec life{kIdleLifeSeconds, 0};
        while (m_waiter.state.load(std::memory_order_acquire) == Waiter::cWaiting) {
            if (FutexWait(m_waiter.state, Waiter::cWaiting, life)) continue;
            std::lock_guard<std::mutex> lock(idle.mutex);
            // Handed a body as the time ran out: it is run.
            if (m_waiter.state.load(std::memory_order_relaxed) != Waiter::cWaiting) break;
            idle.Unlink(m_waiter);
            return;
        }
        if (m_waiter.state.load(std::memory_order_acquire) == Waiter::cHanded) m_next.swap(m_waiter.body);
    }

    SharingPtr<Callable> m_next;
    std::shared_ptr<ThreadGroup::IdleThreads> m_idle;
    std::shared_ptr<ThreadGroup::Ends> m_ends;
    // Lives as long as the thread: the group's entry for the thread holds this body until it is reaped, so a
    // wake-up sent after the unlock never finds it gone.
    Waiter m_waiter;
};

}  // namespace

ThreadGroup::ThreadGroup(Threads threads) : m_ends(std::make_shared<Ends>())
{
    if (threads == ReuseIdleThreads) m_idle = std::make_shared<IdleThreads>();
}

ThreadGroup::~ThreadGroup()
{
    try {
        JoinAll();
    } catch (const UnixPlatform::ThreadError&) {
        // A destructor cannot report a failed join.
    }
}

void ThreadGroup::CreateThread(std::unique_ptr<Callable> body)
{
    SharingPtr<Callable> shared(body.release());
    if (m_idle) {
        Waiter* waiter = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_idle->mutex);
            // Only a thread that waits takes a body: none waits behind a running one.
            if (!m_idle->ending && m_idle->first) {
                waiter = m_idle->first;
                m_idle->Unlink(*waiter);
                ReusingThreadBody::Hand(*waiter, shared);
            }
        }
        // Woken after the unlock, the thread does not block at once on the mutex still held here.
        if (waiter) {
            FutexWake(waiter->state);
            return;
        }
        shared = SharingPtr<Callable>(new ReusingThreadBody(shared, m_idle, m_ends));
    } else {
        shared = SharingPtr<Callable>(new CountedBody(shared, m_ends));
    }
    // Counted before the thread exists: it may run its body and wait idle before this thread runs again, and
    // whoever sees it idle must see it counted.
    m_started.fetch_add(1, std::memory_order_relaxed);
    AutoThread thread;
    try {
        thread = AutoThread::CreateThread(shared);
    } catch (...) {
        m_started.fetch_sub(1, std::memory_order_relaxed);
        throw;
    }
    m_threads.emplace_back(thread.Get(), shared);
    thread.Release();
}

void ThreadGroup::JoinThreadGroupPair(const Pair& pair)
{
    AutoThread joiner = AutoThread::Seize(pair.first);
    UnixPlatform::JoinThread(joiner.Release());
}

bool ThreadGroup::TryJoinThreadGroupPair(const Pair& pair)
{
    return UnixPlatform::TryJoinThread(pair.first);
}

void ThreadGroup::EndIdleThreads()
{
    if (!m_idle) return;
    std::lock_guard<std::mutex> lock(m_idle->mutex);
    m_idle->ending = true;
    while (Waiter* const waiter = m_idle->first) {
        m_idle->Unlink(*waiter);
        waiter->state.store(Waiter::cEnd, std::memory_order_release);
        FutexWake(waiter->state);
    }
}

void ThreadGroup::JoinAll()
{
    EndIdleThreads();
    // A pair leaves the list as soon as its thread is joined, so a failing join leaves no joined thread
    // behind for a second join.
    while (!m_threads.empty()) {
        Pair pair = m_threads.front();
        m_threads.erase(m_threads.begin());
        JoinThreadGroupPair(pair);
    }
    // The group can be used again.
    if (m_idle) m_idle = std::make_shared<IdleThreads>();
    m_ends = std::make_shared<Ends>();
}

void ThreadGroup::ReapFinishedThreads()
{
    // Acquire: what an ended thread did is seen by whoever reaps it.
    if (m_ends->unreaped.load(std::memory_order_acquire) == 0) return;
    std::vector<Pair> running;
    running.reserve(m_threads.size());
    uint32_t joined = 0;
    for (Pair& pair : m_threads) {
        if (TryJoinThreadGroupPair(pair))
            ++joined;
        else
            running.push_back(pair);
    }
    m_reapSteps.fetch_add(m_threads.size(), std::memory_order_relaxed);
    m_threads.swap(running);
    // A thread counts its end before its finished flag is set, so each one joined was counted; one not
    // joinable yet is looked for again at the next reap.
    m_ends->unreaped.fetch_sub(joined, std::memory_order_relaxed);
}

void ThreadGroup::AbandonThreads()
{
    EndIdleThreads();
    if (m_idle) m_idle = std::make_shared<IdleThreads>();
    m_ends = std::make_shared<Ends>();
    // Detached, an abandoned thread frees its system resources when it ends; its ThreadData and body stay
    // alive through the thread's own shares.
    for (Pair& pair : m_threads)
        pthread_detach(pair.first.PThread());
    m_threads.clear();
}

uint32_t ThreadGroup::IdleThreadCount() const
{
    if (!m_idle) return 0;
    std::lock_guard<std::mutex> lock(m_idle->mutex);
    return m_idle->waiting;
}

uint32_t ThreadGroup::NumberOfActiveThreads()
{
    ReapFinishedThreads();
    return NumberOfThreads();
}

void CreateThread(ThreadGroup& group, const std::function<void()>& function)
{
    group.ReapFinishedThreads();
    // A worker ends with StopRequest or its own failure; either ends only its thread, not the process.
    const std::function<void()> guarded = [function] {
        try {
            function();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
        }
    };
    group.CreateThread(std::unique_ptr<Callable>(new CallableFunction(guarded)));
}
