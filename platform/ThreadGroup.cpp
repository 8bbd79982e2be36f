#include "platform/ThreadGroup.h"

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/ThreadExit.h"

// The bodies waiting for an idle thread, and how many threads wait.
struct ThreadGroup::IdleThreads {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<SharingPtr<Callable>> bodies;
    uint32_t waiting = 0;
    bool ending = false;
};

namespace {

constexpr auto kIdleLife = std::chrono::seconds(5);

// The body of a reusing thread: its first body, then whatever the group hands it while it waits.
class ReusingThreadBody : public Callable {
public:
    ReusingThreadBody(SharingPtr<Callable> first, std::shared_ptr<ThreadGroup::IdleThreads> idle)
        : m_next(std::move(first)), m_idle(std::move(idle))
    {
    }

    void operator()() override
    {
        while (m_next) {
            {
                SharingPtr<Callable> body = std::move(m_next);
                (*body)();
            }  // the body goes before the thread waits: it may hold shares others count
            DoThreadExitRoutines();
            m_next = Wait();
        }
    }

private:
    SharingPtr<Callable> Wait()
    {
        ThreadGroup::IdleThreads& idle = *m_idle;
        std::unique_lock<std::mutex> lock(idle.mutex);
        ++idle.waiting;
        idle.wake.wait_for(lock, kIdleLife, [&idle] { return idle.ending || !idle.bodies.empty(); });
        --idle.waiting;
        if (idle.bodies.empty()) return SharingPtr<Callable>();
        SharingPtr<Callable> body = std::move(idle.bodies.front());
        idle.bodies.pop_front();
        return body;
    }

    SharingPtr<Callable> m_next;
    std::shared_ptr<ThreadGroup::IdleThreads> m_idle;
};

}  // namespace

ThreadGroup::ThreadGroup(Threads threads)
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
        bool handed = false;
        {
            std::lock_guard<std::mutex> lock(m_idle->mutex);
            // Only as many bodies wait as threads wait for them: none waits behind a running body.
            if (!m_idle->ending && m_idle->waiting > m_idle->bodies.size()) {
                m_idle->bodies.push_back(shared);
                handed = true;
            }
        }
        // Woken after the unlock, the thread does not block at once on the mutex still held here.
        if (handed) {
            m_idle->wake.notify_one();
            return;
        }
        shared = SharingPtr<Callable>(new ReusingThreadBody(shared, m_idle));
    }
    AutoThread thread = AutoThread::CreateThread(shared);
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
    m_idle->wake.notify_all();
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
}

void ThreadGroup::ReapFinishedThreads()
{
    std::vector<Pair> running;
    running.reserve(m_threads.size());
    for (Pair& pair : m_threads) {
        if (!TryJoinThreadGroupPair(pair))
            running.push_back(pair);
    }
    m_threads.swap(running);
}

void ThreadGroup::AbandonThreads()
{
    EndIdleThreads();
    if (m_idle) m_idle = std::make_shared<IdleThreads>();
    // Detached, an abandoned thread frees its system resources when it ends; its ThreadData and body stay
    // alive through the thread's own shares.
    for (Pair& pair : m_threads)
        pthread_detach(pair.first.PThread());
    m_threads.clear();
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
