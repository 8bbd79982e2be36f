#include "http/server/HandshakeWorkers.h"

#include <algorithm>

#include "crypto/CryptoFunctions.h"
#include "http/server/ReadingHTTPConnection.h"
#include "http/server/ServerWakeUp.h"
#include "platform/ThreadName.h"
#include "platform/UsableProcessors.h"

HandshakeWorkers::HandshakeWorkers(std::size_t threads, std::shared_ptr<const ServerWakeUp> wakeUp)
    : m_threadCount(std::max<std::size_t>(threads, 1)), m_wakeUp(std::move(wakeUp))
{
}

HandshakeWorkers::~HandshakeWorkers() { Stop(); }

std::size_t HandshakeWorkers::DefaultThreadCount()
{
    const std::size_t cores = UsableProcessorCount();
    return std::min<std::size_t>(std::max<std::size_t>(cores > 1 ? cores - 1 : 1, 1), 8);
}

void HandshakeWorkers::Submit(uint64_t key, ReadingHTTPConnection& connection, TimeMark now)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_threads.empty()) {
            m_stopping = false;
            // A thread that cannot start throws before the step is queued (the caller runs it itself); the
            // threads started stay.
            while (m_threads.size() < m_threadCount) m_threads.emplace_back([this] { Work(); });
        }
        m_queue.push_back(Step{key, &connection, now, nullptr, false});
    }
    // Woken after the unlock: a thread woken under the lock would only block on it again.
    m_wake.notify_one();
}

void HandshakeWorkers::TakeFinished(std::vector<Step>& done)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    done.insert(done.end(), m_finished.begin(), m_finished.end());
    m_finished.clear();
}

void HandshakeWorkers::Stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        threads.swap(m_threads);
        m_wake.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished.insert(m_finished.end(), m_queue.begin(), m_queue.end());
    m_queue.clear();
}

void HandshakeWorkers::Work()
{
    // Named for the logs and for per-thread CPU figures (ps, /proc).
    SetThreadName("TLSHandshake");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) return;
        Step step = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        try {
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
        lock.lock();
        m_finished.push_back(std::move(step));
        lock.unlock();
        m_wakeUp->Signal();
        lock.lock();
    }
}
