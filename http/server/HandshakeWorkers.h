#pragma once

// HandshakeWorkers: a few threads that run the read steps of connections whose TLS handshake is not over, so
// that the server loop does not spend a handshake's signature (milliseconds of CPU) while every other
// connection waits. The loop hands a connection over with Submit and leaves it alone until the step comes
// back through TakeFinished: one thread owns it at a time. A finished step signals the loop's wake-up.
//
// A step is ReadingHTTPConnection::Read, with its exception kept for the loop to handle as if it had made
// the call itself. An OpenSSL error's text comes from the failing thread's error queue: it is fixed on the
// worker before the exception passes back.
//
// Threads start with the first Submit. Stop joins them once the steps under way end; the steps not yet
// started come back unrun, the connection as it was handed over. Submit after Stop starts them again.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "text/time/TimeMark.h"

class ReadingHTTPConnection;
class ServerWakeUp;

class HandshakeWorkers {
public:
    HandshakeWorkers(std::size_t threads, std::shared_ptr<const ServerWakeUp> wakeUp);
    HandshakeWorkers(const HandshakeWorkers&) = delete;
    HandshakeWorkers& operator=(const HandshakeWorkers&) = delete;
    ~HandshakeWorkers();

    struct Step {
        uint64_t key;
        ReadingHTTPConnection* connection;
        TimeMark now;
        // Set when the read threw.
        std::exception_ptr failure;
        // False for a step Stop took back before a thread ran it.
        bool ran;
    };
    // The connection is the workers' until its step comes back.
    void Submit(uint64_t key, ReadingHTTPConnection& connection, TimeMark now);
    // The steps that came back since the last call, appended to done.
    void TakeFinished(std::vector<Step>& done);
    void Stop();

    std::size_t ThreadCount() const { return m_threadCount; }
    // The steps run so far, from any thread.
    uint64_t StepCount() const { return m_steps.load(std::memory_order_relaxed); }

    // A few threads, leaving a core to the loop: a handshake costs a signature, so more threads than cores
    // only queue them in the kernel instead.
    static std::size_t DefaultThreadCount();

private:
    void Work();

    const std::size_t m_threadCount;
    const std::shared_ptr<const ServerWakeUp> m_wakeUp;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Step> m_queue;
    std::vector<Step> m_finished;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
    std::atomic<uint64_t> m_steps{0};
};
