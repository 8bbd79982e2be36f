#include "platform/ThreadGroup.h"

#include <cxxabi.h>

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

void ThreadGroup::JoinAll()
{
    // A pair leaves the list as soon as its thread is joined, so a failing join leaves no joined thread
    // behind for a second join.
    while (!m_threads.empty()) {
        Pair pair = m_threads.front();
        m_threads.erase(m_threads.begin());
        JoinThreadGroupPair(pair);
    }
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
