#pragma once

// WritingHTTPConnectionPool: every connection on which a complete response or a file is being written.
// SendResponse queues a response; Send queues the byte source of an answer made elsewhere (a file, from the
// static-file road, StaticFileHandler) with the framing the pool gave it. The pool keeps each socket's
// registration in the server loop's poll (ConnectedSocket::Watch), is told what the poll reported
// (MarkReady), writes a fresh answer at once (PumpFresh) and moves bytes, sharing the bandwidth limits out,
// in each pass (Pump, which gives its next deadline). It opens no file: it writes what it is given.
//
// Loop-only: nothing here is locked, so each entry point that touches the connections, their indexes or the
// common lines asserts it is on the server loop's thread (LoopThreadCheck.h). A plug-in's dispatch reaches it
// only as PlugInAnswers (LoopAnswers.h); its request thread answers through its channel (HTTPPlugInInterface).
// Unasserted, and safe from any thread: the counters kept atomic, and OnLoopThread.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/MutexGuarded.h"
#include "http/server/loop/AsyncDataReader.h"
#include "http/server/loop/LoopThreadCheck.h"
#include "http/server/HTTPRequestParameters.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPThrottleSettings.h"
#include "http/server/loop/Sockets.h"
#include "http/server/loop/WritingHTTPConnection.h"
#include "platform/EventPoll.h"
#include "text/time/Instant.h"
#include "text/time/TimeMark.h"

class HTTPServerConfiguration;
class HTTPServerLogger;

class WritingHTTPConnectionPool {
public:
    // Until AttachLoop, the building thread is the pool's loop.
    explicit WritingHTTPConnectionPool(const HTTPServerConfiguration& configuration);
    ~WritingHTTPConnectionPool();
    WritingHTTPConnectionPool(const WritingHTTPConnectionPool&) = delete;
    WritingHTTPConnectionPool& operator=(const WritingHTTPConnectionPool&) = delete;

    // Queues a whole answer, made with the request's Framing.
    void SendResponse(const HTTPRequestPtr& request, const HTTPResponse& response);
    // What an answer to the request is written with, made once as it is queued and carried with it to its
    // writing connection: the throttle the request's fields ask for (RequestedThrottle), whether its connection
    // ends after it (KeepsConnection), and the lines every answer begins its head with (the Date line and what
    // the connection's end and the back channel add), valid until the next answer is framed.
    struct Framing {
        HTTPThrottleSettings throttle;
        bool closes = false;
        ConstData common;
    };
    Framing Frame(const HTTPRequestParameters& request) const;
    // Queues an answer made with the request's Framing.
    void Send(const HTTPRequestPtr& request, std::unique_ptr<AsyncDataReader> reader, const Framing& framing);

    // The server loop the pool belongs to: its thread is the one the hand-back names (which may change when
    // the loop runs). Before the loop runs, on the building thread; the hand-back outlives the pool's use.
    void AttachLoop(const RequestHandBack& loop);
    // Whether the caller is on the pool's loop (from any thread).
    bool OnLoopThread() const { return m_loop ? m_loop->OnLoopThread() : std::this_thread::get_id() == m_builtOn; }

    // Whether the request's answer is the last one queued (a dispatch just answered it through the pool).
    bool IsLastQueued(const HTTPRequestParameters& request) const
    {
        KIV_ASSERT_ON_LOOP(*this);
        return !m_connections.empty() && &m_connections.back().connection->Request() == &request;
    }
    // What the poll reported for a key of none of the server's reading connections in this pass.
    void MarkReady(uint64_t key, uint32_t events)
    {
        KIV_ASSERT_ON_LOOP(*this);
        m_ready[key] |= events;
    }
    // Whether one of the pool's connections has the key.
    bool Has(uint64_t key) const
    {
        KIV_ASSERT_ON_LOOP(*this);
        return m_byKey.count(key) != 0;
    }
    // One pass: works on the connections the poll reported ready, those whose deadline has come (a throttled
    // burst, a write time-out) and the answers queued since the last pass, and on no other: shares the
    // bandwidth limits out to them, reads and writes, checks idleness, removes finished connections and keeps
    // each socket's registration to what it waits for. Returns when the pool next needs a pass without a
    // socket event; far in the future when never.
    TimeMark Pump(TimeMark now);
    // Tries the answers queued since the last pump at once (the rest of the pass may be long: TLS handshakes).
    void PumpFresh(TimeMark now);
    // Ends every answer being written and closes its connection.
    void CloseAll();

    uint64_t ThrottleBPSPerConnection(uint64_t kbps) const;
    double ThrottlePercentagePerConnection() const;
    ThrottleGroupCountMap GetThrottleGroupCountMap() const;

    std::size_t Size() const
    {
        KIV_ASSERT_ON_LOOP(*this);
        return m_connections.size();
    }
    // The answers that hold a slot of their client address (ClientAddressSlots): those counted in the table.
    std::size_t SlotHoldingAnswers() const
    {
        KIV_ASSERT_ON_LOOP(*this);
        return m_slotHolding;
    }
    // The answers the address (its slots' get()) has in progress.
    uint32_t AnswersOf(const void* slot) const;
    // Ends, to make room for a newcomer, the answer of the address whose peer has taken the least per second
    // among those begun at least minAge ago; false when it has none. steps: the answers looked at, added to.
    bool EndSlowestAnswerOf(const void* slot, TimeMark now, TimeInterval minAge, uint64_t& steps);
    // The answers ended so far (written, failed or closed): each let its request go.
    uint64_t FinishedCount() const
    {
        KIV_ASSERT_ON_LOOP(*this);
        return m_finished;
    }
    // The connections passes have worked on so far (from any thread): what the passes cost, counted.
    uint64_t PumpedCount() const { return m_pumped.load(std::memory_order_relaxed); }
    // Answers ended because their peers took too little of them (WritingHTTPConnection::CheckIdle), and answers
    // ended to make room for a newcomer (from any thread).
    uint64_t SlowPeersEndedCount() const { return m_slowPeersEnded.load(std::memory_order_relaxed); }
    uint64_t EndedForRoomCount() const { return m_endedForRoom.load(std::memory_order_relaxed); }

private:
    // The Date line and what the connection's end and the back channel add, into m_common.
    void CommonHeaders(bool closes, const HTTPThrottleSettings& throttle) const;
    void Queue(const HTTPRequestPtr& request, std::unique_ptr<AsyncDataReader> reader,
               const HTTPThrottleSettings& throttle, bool closes);
    struct Entry;
    using ConnectionList = std::list<Entry>;
    // Each connection's next deadline as of its last pass (NextDeadline; a new one is due at once).
    using DueMap = std::multimap<TimeMark, ConnectionList::iterator>;
    struct Entry {
        std::unique_ptr<WritingHTTPConnection> connection;
        DueMap::iterator due;
        // The last pass that took the connection up: once a pass, however many reasons.
        uint64_t pass = 0;
        ConnectionList::iterator self;
        // Its address's slot when it holds one, and its place among that address's answers.
        const void* slot = nullptr;
        Entry* addressPrevious = nullptr;
        Entry* addressNext = nullptr;
    };
    // The answers in progress of one client address, linked through their entries.
    struct AddressAnswers {
        Entry* first = nullptr;
        uint32_t count = 0;
    };
    using AddressIndex = std::unordered_map<const void*, AddressAnswers>;
    void LinkAddress(Entry& e);
    void UnlinkAddress(Entry& e);
    struct Shares {
        uint64_t staticShare = 0;
        uint64_t maxShare = 0;
        uint64_t minShare = 0;
        double loadShare = 0;
        ThrottleGroupCountMap groups;
    };
    // groups: whether to count the throttle groups (every connection is looked at).
    Shares CurrentShares(bool groups) const;
    // Removes the connection when it is finished, else moves its deadline. reported: what the poll reported
    // for it in this pass (0 when nothing).
    void PumpConnection(ConnectionList::iterator i, TimeMark now, const Shares& shares, uint32_t reported);
    // Takes a connection out of m_connections and its indexes.
    void Erase(ConnectionList::iterator i);

    const HTTPServerConfiguration& m_configuration;
    HTTPServerLogger& m_logger;
    // The loop's hand-back once attached; before, the building thread.
    const RequestHandBack* m_loop = nullptr;
    const std::thread::id m_builtOn = std::this_thread::get_id();
    ConnectionList m_connections;
    DueMap m_due;
    // By the key of their registration in the poll (ConnectedSocket::PollKey), for what it reports.
    std::unordered_map<uint64_t, ConnectionList::iterator> m_byKey;
    // Those of m_connections in a throttle group: without any, a pass counts no groups (a walk of them all).
    std::size_t m_groupedConnections = 0;
    // By address slot; the nodes of addresses whose last answer ended are kept for the next (a client with one
    // connection would otherwise cost a node made and freed for every answer), at most cMaxSpareAddresses.
    AddressIndex m_byAddress;
    std::vector<AddressIndex::node_type> m_spareAddresses;
    static constexpr std::size_t cMaxSpareAddresses = 1024;
    std::size_t m_slotHolding = 0;
    std::atomic<uint64_t> m_slowPeersEnded{0};
    std::atomic<uint64_t> m_endedForRoom{0};
    uint64_t m_passes = 0;
    uint64_t m_finished = 0;
    std::atomic<uint64_t> m_pumped{0};
    // Kept between passes: the connections a pass takes up, with what the poll reported for each.
    std::vector<std::pair<ConnectionList::iterator, uint32_t>> m_taken;
    std::unordered_map<uint64_t, uint32_t> m_ready;
    // Storage reused by every answer for its common lines.
    mutable std::string m_common;
};
