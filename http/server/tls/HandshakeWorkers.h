#pragma once

// HandshakeWorkers: runs the read steps of connections whose TLS handshake is not over, in an order that lets
// a burst of handshakes finish one after another. The loop hands a connection over with Submit and leaves it
// alone until the step comes back through TakeFinished: one owner at a time. A step is
// ReadingHTTPConnection::Read, with its exception kept for the loop to handle as if it had made the call
// itself. An OpenSSL error's text comes from the failing thread's error queue: it is fixed before the
// exception passes back.
//
// Order: a step of a handshake already begun (the client's answer to the server's flight) goes before every
// step that has a ClientHello to take (whole or in part), and each kind in the order submitted; a client that
// sends its ClientHello in pieces does not get ahead of those that came before it. A crowd's first clients
// therefore finish after a few handshakes' CPU and are answered while the later ClientHellos still wait; were
// all steps one queue, a connection's second step would wait behind every ClientHello that arrived before its
// answer, and none would finish before all had begun. Only the steps running are in progress (at most one a
// thread): a handshake that waits for its peer holds nothing, so stalled clients never keep new ones from
// starting. A ClientHello whose client has closed its side by the time the step would run is not taken up:
// that client can never send the rest of the handshake, and its step ends as a closed connection instead of
// costing a handshake's CPU (a crowd that gave up and left, a flood of ClientHellos and closes).
//
// With threads (several usable cores), a few threads run the steps so that the loop does not spend a
// signature (milliseconds of CPU) while every other connection waits; a finished step signals the loop's
// wake-up. With none (one usable core, where a thread would only share the loop's core and add the hand-overs'
// wake-ups), each TakeFinished runs the next step itself, on the loop, before it collects: one step a pass
// (StepWaitsForCaller), the requests of the pass around it, as a single event loop interleaves them. Submit
// then signals the wake-up so that the next pass comes at once, and so does a step that leaves others waiting.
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
    // threads 0: the steps run on the caller of TakeFinished.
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
        // False for a step Stop took back before it ran.
        bool ran;
        // The server has answered the connection's ClientHello (ConnectedSocket::HandshakeBegun).
        bool begun;
    };
    // The connection is the workers' until its step comes back.
    void Submit(uint64_t key, ReadingHTTPConnection& connection, TimeMark now);
    // The steps that came back since the last call, appended to done; without threads, runs the next waiting
    // step first.
    void TakeFinished(std::vector<Step>& done);
    // Without threads: a step waits for the next TakeFinished. The loop's wake-up is signalled too, but a poll
    // that reports a batch of the ready descriptors may leave it out of many passes.
    bool StepWaitsForCaller();
    void Stop();

    std::size_t ThreadCount() const { return m_threadCount; }
    // The steps run so far, from any thread.
    uint64_t StepCount() const { return m_steps.load(std::memory_order_relaxed); }

    // A thread for each usable core but the loop's, at most 8 (a step is CPU: more threads than cores only
    // queue them in the kernel); none on one core.
    static std::size_t DefaultThreadCount();

private:
    void Work();
    // Under the lock: the next step in order, false when none waits.
    bool TakeNext(Step& step);
    bool Waiting() const { return !m_begun.empty() || !m_starting.empty(); }
    void Run(Step& step);
    void RunOneHere();

    const std::size_t m_threadCount;
    const std::shared_ptr<const ServerWakeUp> m_wakeUp;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Steps of handshakes begun, then first steps.
    std::deque<Step> m_begun;
    std::deque<Step> m_starting;
    std::vector<Step> m_finished;
    bool m_stopping = false;
    bool m_started = false;
    std::vector<std::thread> m_threads;
    std::atomic<uint64_t> m_steps{0};
};
