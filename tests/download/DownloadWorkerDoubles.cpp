#include "DownloadWorkerDoubles.h"

namespace downloadtest {

void FakeUpstreamDownloadRequester::Request(const std::vector<DownloadRequestTarget>& targets, ThreadGroup& threads,
                                            ThreadInterruptor& stop)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_batches.push_back(targets);
    }
    if (!m_body) return;
    Body body = m_body;
    CreateThread(threads, [body, targets, &stop] { body(targets, stop); });
}

std::vector<std::vector<DownloadRequestTarget>> FakeUpstreamDownloadRequester::Batches() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_batches;
}

void FakeDownloader::StartDownload(const DownloadRequestTarget& target, const FileLocation& progressFile,
                                   ThreadGroup& threads, ThreadInterruptor& stop)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(Call{target, progressFile});
    }
    if (!m_body) return;
    Body body = m_body;
    CreateThread(threads, [body, target, progressFile, &stop] { body(target, progressFile, stop); });
}

std::vector<FakeDownloader::Call> FakeDownloader::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void StopWaiter::operator()(ThreadInterruptor& stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    for (;;) {
        try {
            stop.ThrowOnStopRequest();
        } catch (const StopRequest&) {
            --m_waiting;
            ++m_stopped;
            m_changed.notify_all();
            throw;
        }
        m_changed.wait(lock);
    }
}

void StopWaiter::Poke()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

uint32_t StopWaiter::Stopped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

void StopWaiter::WaitUntilWaiting(uint32_t n)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_waiting >= n; });
}

}  // namespace downloadtest
