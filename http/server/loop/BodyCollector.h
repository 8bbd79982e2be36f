#pragma once

// BodyCollector: the request bodies the server loop reads itself before their requests go to a plug-in's thread.
// A thread waiting for a body that trickles in is a thread nobody else can have: 250 bodies at a few hundred bytes
// a second would hold every thread of a road for most of an hour. Here a body costs its connection, its bytes
// (CollectedBody: memory, then a spool file) and an entry; the request is dispatched to its plug-in (the thread
// admission, the share, the 503 when full) only once its body is whole, and the plug-in reads it through its
// channel as before.
//
// Collected: the requests of ThreadPerRequest plug-ins that let the loop read them (HTTPPlugIn::LoopReadsBody)
// whose declared body is not all in the head's read, when it is no longer than CollectedBody::cMostCollected
// and the spool budget holds the part of it beyond memory.
// Others (a longer body, which its plug-in may refuse by its length, or one the spool has no room for) are read
// by their threads from the socket as they come, as before.
//
// The minimum rate: after a grace of ReadTimeOut from the dispatch, a body must bring MinBodyBytesPerSecond over
// each window (RateWindow: ReadTimeOut, at most 10 s), else it is cut (its connection closed without an answer).
// A body moving at the rate, however large, is never cut; one that falls below it in any window is, whatever it
// sent before. Without a minimum rate (0), a body silent for a whole window past the grace is cut; with a
// ReadTimeOut of 0, none is.
//
// A body being collected holds a slot of the connection table: on a full table it gives way as an answer in
// progress does (HTTPServer::MakeRoomAmongAnswers, EndSlowestOf), the slowest of its address first.
//
// Loop-only: every call but the counts comes from the server loop's thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "http/server/HTTPRequestParameters.h"
#include "http/server/loop/CollectedBody.h"
#include "http/server/loop/RequestHandBack.h"
#include "text/time/TimeInterval.h"
#include "text/time/TimeMark.h"

class HTTPPlugIn;
class HTTPServerConfiguration;
class HTTPServerLogger;

class BodyCollector {
public:
    // A request whose body is whole, to be dispatched; hold keeps it until the dispatch has taken it up.
    struct Whole {
        HTTPRequestPtr request;
        HTTPPlugIn* plugIn = nullptr;
        uint64_t key = 0;
        RequestHold hold;
    };

    static constexpr uint32_t cReadPerCall = 64 * 1024;
    static constexpr int64_t cMaxWindowMicroseconds = 10000000;

    BodyCollector(const HTTPServerConfiguration& configuration, HTTPServerLogger& logger);
    BodyCollector(const BodyCollector&) = delete;
    BodyCollector& operator=(const BodyCollector&) = delete;

    // At a request's dispatch to a plug-in whose bodies the loop reads (HTTPPlugInDispatch::CollectsBody), the
    // request taken up by the loop and its connection's poll key given: true when the collector took the request
    // (it holds it until the body is whole or cut); false when the plug-in's thread reads the body (no body
    // left to read, a long one, no spool room).
    bool Collect(const HTTPRequestPtr& request, HTTPPlugIn& plugIn, uint64_t key, TimeMark now);
    bool Has(uint64_t key) const { return m_byKey.count(key) != 0; }
    // The poll reported the connection: reads what has come (at most cReadPerCall); the body whole goes to the
    // requests to dispatch, a failure or a close ends it.
    void Readable(uint64_t key);
    // The earlier of next and the next window's end.
    TimeMark NextDeadline(TimeMark next) const;
    // Ends the windows that are due: a body below the rate after its grace is cut.
    void Expire(TimeMark now);
    // The requests whose bodies became whole, in that order (out cleared first).
    void TakeWhole(std::vector<Whole>& out);
    // Lets go of every body being collected, closing their connections (the server stops).
    void Clear();
    // Ends, to make room for a new client, the body of the address slot given that has come slowest (bytes over
    // age) among those at least minAge old; false when it has none. steps counts the bodies looked at.
    bool EndSlowestOf(const void* slot, TimeMark now, TimeInterval minAge, uint64_t& steps);

    // The window over which the rate is measured, for a configuration.
    static TimeInterval RateWindow(const HTTPServerConfiguration& configuration);

    // Bodies being collected now; bodies collected whole, cut for their rate, ended by a close or a failure
    // (since start). From any thread, as CollectedBody's counts of what they hold.
    std::size_t CollectingCount() const { return m_collecting.load(std::memory_order_relaxed); }
    uint64_t CollectedCount() const { return m_collected.load(std::memory_order_relaxed); }
    uint64_t CutCount() const { return m_cut.load(std::memory_order_relaxed); }
    uint64_t EndedCount() const { return m_ended.load(std::memory_order_relaxed); }
    // Bodies ended to make room for a new client (EndSlowestOf), since start.
    uint64_t EndedForRoomCount() const { return m_endedForRoom.load(std::memory_order_relaxed); }

private:
    struct Entry {
        HTTPRequestPtr request;
        HTTPPlugIn* plugIn = nullptr;
        RequestHold hold;
        std::shared_ptr<CollectedBody> body;
        TimeMark started;
        TimeMark windowStart;
        uint64_t windowBytes = 0;
        // The connection's address slot (ClientAddressSlots), null without one.
        const void* slot = nullptr;
        std::multimap<TimeMark, uint64_t>::iterator deadline;
    };
    using Map = std::unordered_map<uint64_t, Entry>;

    // Moves the body's bytes that came with the head into it; false when its spool failed.
    bool TakeFromHead(Entry& entry);
    void Finish(Map::iterator i);
    // Closes the connection and forgets the entry, counted in count (m_ended unless given).
    void End(Map::iterator i, std::atomic<uint64_t>* count = nullptr);
    // Forgets the entry (the connection, if to be closed, already is), out of its deadline and its address.
    void Forget(Map::iterator i);

    const HTTPServerConfiguration& m_configuration;
    HTTPServerLogger& m_logger;
    Map m_byKey;
    std::multimap<TimeMark, uint64_t> m_deadlines;
    // The keys of the bodies of each address slot: at most MaxConnectionsPerAddress each.
    std::unordered_map<const void*, std::vector<uint64_t>> m_bySlot;
    std::vector<Whole> m_whole;
    std::vector<unsigned char> m_scratch;
    std::atomic<std::size_t> m_collecting{0};
    std::atomic<uint64_t> m_collected{0};
    std::atomic<uint64_t> m_cut{0};
    std::atomic<uint64_t> m_ended{0};
    std::atomic<uint64_t> m_endedForRoom{0};
};
