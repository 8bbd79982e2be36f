#pragma once

// Doubles of the download manager's two workers. Each records every call (with copies of its arguments)
// and, when given a body, runs it on one thread started in the caller's group with the caller's stop flag,
// the way the real workers do; a body reports back through whatever the test binds into it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "download/Downloader.h"
#include "download/UpstreamDownloadRequester.h"

namespace downloadtest {

class FakeUpstreamDownloadRequester : public UpstreamDownloadRequester {
public:
    using Body = std::function<void(const std::vector<DownloadRequestTarget>& targets, ThreadInterruptor& stop)>;

    explicit FakeUpstreamDownloadRequester(Body body = nullptr) : m_body(std::move(body)) {}

    void Request(const std::vector<DownloadRequestTarget>& targets, ThreadGroup& threads,
                 ThreadInterruptor& stop) override;

    // Every batch handed over, in call order.
    std::vector<std::vector<DownloadRequestTarget>> Batches() const;

private:
    Body m_body;
    mutable std::mutex m_mutex;
    std::vector<std::vector<DownloadRequestTarget>> m_batches;
};

class FakeDownloader : public Downloader {
public:
    using Body = std::function<void(const DownloadRequestTarget& target, const FileLocation& progressFile,
                                    ThreadInterruptor& stop)>;

    struct Call {
        DownloadRequestTarget target;
        FileLocation progressFile;
    };

    explicit FakeDownloader(Body body = nullptr) : m_body(std::move(body)) {}

    void StartDownload(const DownloadRequestTarget& target, const FileLocation& progressFile, ThreadGroup& threads,
                       ThreadInterruptor& stop) override;

    std::vector<Call> Calls() const;

private:
    Body m_body;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Waits on a thread body until the stop flag is set, then throws StopRequest as a real worker would at its
// next check. Counts the bodies that ended so.
class StopWaiter {
public:
    void operator()(ThreadInterruptor& stop);
    // Wakes waiting bodies so they look at the flag again.
    void Poke();
    uint32_t Stopped() const;
    // Blocks until n bodies are waiting.
    void WaitUntilWaiting(uint32_t n);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_waiting = 0;
    uint32_t m_stopped = 0;
};

}  // namespace downloadtest
