#pragma once

// RequestHandBack: how a request taken up by the server loop comes back to it. Whoever works on an active
// request's connection off the loop's own dispatch (a plug-in's request thread, the writing connection of a
// pooled answer) holds a RequestHold for as long as it does; the loop holds one while it dispatches. When the
// last hold goes, the request is queued here and, from another thread than the loop's, the loop is woken; the
// loop drains the queue on its next pass and reads the connection again (open) or frees the request (closed).
//
// Ownership is the holds, not the pointers: a copy of the request pointer kept anywhere keeps the object
// alive but not the connection. Once its holds are gone the request is the loop's again, and a copy must no
// longer touch it.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class HTTPRequestParameters;
class ServerWakeUp;

class RequestHandBack {
public:
    RequestHandBack(std::shared_ptr<const ServerWakeUp> wakeUp, std::thread::id loopThread);
    RequestHandBack(const RequestHandBack&) = delete;
    RequestHandBack& operator=(const RequestHandBack&) = delete;

    // The thread that drains the queue: hand-backs from it need no wake-up.
    void SetLoopThread(std::thread::id loopThread) { m_loopThread.store(loopThread, std::memory_order_relaxed); }
    // The loop's wake-up, with its stop descriptor.
    const ServerWakeUp& WakeUp() const { return *m_wakeUp; }
    // From any thread; the request must be one the loop holds among its active requests.
    void Push(HTTPRequestParameters* request);
    bool OnLoopThread() const { return std::this_thread::get_id() == m_loopThread.load(std::memory_order_relaxed); }
    // Whether something waits (a cheap look, for the loop's pass).
    bool Pending() const { return m_pending.load(std::memory_order_acquire); }
    // On the loop: swaps the queued requests into out (cleared first), in the order they came back.
    void Drain(std::vector<HTTPRequestParameters*>& out);

private:
    const std::shared_ptr<const ServerWakeUp> m_wakeUp;
    std::atomic<std::thread::id> m_loopThread;
    std::atomic<bool> m_pending{false};
    std::mutex m_mutex;
    std::vector<HTTPRequestParameters*> m_queue;
};

// One holder's claim on a request's connection; movable, released by Release or the destructor. It keeps the
// request alive until then (a request that never became active has no other owner).
class RequestHold {
public:
    RequestHold() = default;
    // Takes a hold on the request (null: holds nothing).
    explicit RequestHold(std::shared_ptr<HTTPRequestParameters> request);
    RequestHold(RequestHold&& other) noexcept : m_request(std::move(other.m_request)) {}
    RequestHold& operator=(RequestHold&& other) noexcept;
    RequestHold(const RequestHold&) = delete;
    RequestHold& operator=(const RequestHold&) = delete;
    ~RequestHold() { Release(); }

    // Lets go: the last hold of an active request queues it for the loop. Nothing of the request may be touched
    // by this holder afterwards.
    void Release();

private:
    std::shared_ptr<HTTPRequestParameters> m_request;
};
