#pragma once

// The hand-back: how a request taken up by the server loop comes back to it, one entry and one exit. The loop
// takes a request up at its dispatch (ActiveRequests::TakeUp), which counts it active and gives the loop's own
// hold for the dispatch. Whoever works on the request's connection off that dispatch (a plug-in's request
// thread, the writing connection of a pooled answer) holds a RequestHold for as long as it does. When the last
// hold goes, the request is queued (RequestHandBack) and, from another thread than the loop's, the loop is
// woken; the loop takes the queued ones back on its next pass (ActiveRequests::TakeBack): an open connection is
// read again, a closed one's request freed.
//
// Ownership is the holds, not the pointers: a copy of the request pointer kept anywhere keeps the object
// alive but not the connection. Once its holds are gone the request is the loop's again, and a copy must no
// longer touch it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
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

// The loop's side of the hand-back: the requests taken up and not back yet. Loop-only. A list and an index that
// keep the nodes of erased ones for the next (at most cMaxSpareNodes), so that a kept-alive request allocates
// none of them.
class ActiveRequests {
public:
    using Request = std::shared_ptr<HTTPRequestParameters>;

    ActiveRequests(std::shared_ptr<const ServerWakeUp> wakeUp, std::thread::id loopThread);
    ActiveRequests(const ActiveRequests&) = delete;
    ActiveRequests& operator=(const ActiveRequests&) = delete;

    // The queue the holds of these requests come back through (shared: a holder may outlive the loop).
    RequestHandBack& HandBack() const { return *m_handBack; }
    // At the dispatch: the request becomes active, comes back through this hand-back, and the result is the
    // loop's hold while it dispatches (a request no one else takes up comes back when the hold goes).
    RequestHold TakeUp(const Request& request);
    // Drains the queue: the requests handed back whose connections are open go into reopen (cleared first), in
    // the order they came back, no longer active; those whose connections closed are let go of.
    void TakeBack(std::vector<Request>& reopen);
    // A request another thread works on keeps its connection registered as it was, noted here by its key (taken
    // before that thread may touch the connection): the loop hears of it only when the client sends more or hangs
    // up meanwhile, and then Quiet changes the registration to ask for nothing but one hang-up
    // (ConnectedSocket::QuietWhileHeld); the take-back tells the connection. Without such an event the request
    // costs its registration nothing.
    void NoteHeld(uint64_t key, const Request& request);
    // For an event of the key: true when it is a held request's (its registration quieted now, if not already).
    bool Quiet(uint64_t key);
    // Registrations quieted so far.
    uint64_t QuietedCount() const { return m_quieted.load(std::memory_order_relaxed); }
    std::size_t size() const { return m_list.size(); }

    static constexpr std::size_t cMaxSpareNodes = 1024;

private:
    using iterator = std::list<Request>::iterator;
    using Index = std::unordered_map<const HTTPRequestParameters*, iterator>;
    void Unindex(const HTTPRequestParameters* request);

    const std::shared_ptr<RequestHandBack> m_handBack;
    std::vector<HTTPRequestParameters*> m_drained;
    std::list<Request> m_list;
    std::list<Request> m_spare;
    Index m_index;
    std::vector<Index::node_type> m_spareIndex;
    struct Held {
        HTTPRequestParameters* request = nullptr;
        bool quieted = false;
    };
    using HeldIndex = std::unordered_map<uint64_t, Held>;
    HeldIndex m_held;
    std::vector<HeldIndex::node_type> m_spareHeld;
    // Read from any thread.
    std::atomic<uint64_t> m_quieted{0};
};
