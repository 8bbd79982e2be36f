#include "http/server/tls/HandshakeWorkers.h"

#include <algorithm>

#include "crypto/CryptoFunctions.h"
#include "http/server/loop/ReadingHTTPConnection.h"
#include "http/server/loop/ServerWakeUp.h"
#include "http/server/loop/Sockets.h"
#include "platform/ThreadName.h"
#include "platform/UsableProcessors.h"

HandshakeWorkers::HandshakeWorkers(std::size_t threads, std::shared_ptr<const ServerWakeUp> wakeUp)
    : m_threadCount(threads), m_wakeUp(std::move(wakeUp))
{
}

HandshakeWorkers::~HandshakeWorkers() { Stop(); }

std::size_t HandshakeWorkers::DefaultThreadCount()
{
    const std::size_t cores = UsableProcessorCount();
    return std::min<std::size_t>(cores > 1 ? cores - 1 : 0, 8);
}

void HandshakeWorkers::Submit(uint64_t key, ReadingHTTPConnection& connection, TimeMark now)
{
    // Read here, on the loop, which owns the connection until the step is queued.
    const bool begun = connection.Request().connection.HandshakeBegun();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started) {
            m_stopping = false;
            // A thread that cannot start throws before the step is queued (the caller runs it itself); the
            // threads started stay.
            while (m_threads.size() < m_threadCount) m_threads.emplace_back([this] { Work(); });
            m_started = true;
        }
        (begun ? m_begun : m_starting).push_back(Step{key, &connection, now, nullptr, false, begun});
    }
    // Woken after the unlock: a thread woken under the lock would only block on it again.
    if (m_threadCount == 0)
        m_wakeUp->Signal();
    else
        m_wake.notify_one();
}

void HandshakeWorkers::TakeFinished(std::vector<Step>& done)
{
    if (m_threadCount == 0) RunOneHere();
    std::lock_guard<std::mutex> lock(m_mutex);
    done.insert(done.end(), m_finished.begin(), m_finished.end());
    m_finished.clear();
}

bool HandshakeWorkers::StepWaitsForCaller()
{
    if (m_threadCount != 0) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_stopping && Waiting();
}

void HandshakeWorkers::Stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_started = false;
        threads.swap(m_threads);
        m_wake.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::deque<Step>* queue : {&m_begun, &m_starting}) {
        m_finished.insert(m_finished.end(), queue->begin(), queue->end());
        queue->clear();
    }
}

bool HandshakeWorkers::TakeNext(Step& step)
{
    std::deque<Step>& queue = m_begun.empty() ? m_starting : m_begun;
    if (queue.empty()) return false;
    step = queue.front();
    queue.pop_front();
    return true;
}

void HandshakeWorkers::Run(Step& step)
{
    try {
        if (!step.begun && step.connection->Request().connection.PeerHasClosed()) throw SocketClosedError();
        step.connection->Read(step.now);
    } catch (...) {
        step.failure = std::current_exception();
        // The text of an OpenSSL error is this thread's error queue: read now, it travels with the
        // exception; nothing is left queued for the next step.
        try {
            throw;
        } catch (const std::exception& error) {
            (void)error.what();
        } catch (...) {
        }
        KIV_CRYPTO(ERR_clear_error)();
    }
    step.ran = true;
    m_steps.fetch_add(1, std::memory_order_relaxed);
}

void HandshakeWorkers::RunOneHere()
{
    Step step{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || !TakeNext(step)) return;
    }
    Run(step);
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished.push_back(std::move(step));
        more = Waiting();
    }
    // The next pass comes at once for the next step, with what the sockets have for it.
    if (more) m_wakeUp->Signal();
}

void HandshakeWorkers::Work()
{
    // Named for the logs and for per-thread CPU figures (ps, /proc).
    SetThreadName("TLSHandshake");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Step step{};
        m_wake.wait(lock, [this] { return m_stopping || Waiting(); });
        if (m_stopping) return;
        TakeNext(step);
        lock.unlock();
        Run(step);
        lock.lock();
        m_finished.push_back(std::move(step));
        lock.unlock();
        m_wakeUp->Signal();
        lock.lock();
    }
}
