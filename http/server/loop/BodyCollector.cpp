/*
 * Gathers request bodies on the loop's thread, each as an entry under its connection's poll key.
 * Collect makes the entry, Readable appends what the socket brings, and a whole body moves its
 * request to a list that TakeWhole empties. Expire measures the entries window by window and
 * closes those too slow, while EndSlowestOf closes one to free its place. Every way out passes
 * through Forget, which keeps the entry map, the deadlines and the keys by address slot in step.
 */
#include "http/server/loop/BodyCollector.h"

#include <sys/epoll.h>

#include <algorithm>
#include <string>

#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/SlowestPeer.h"

BodyCollector::BodyCollector(const HTTPServerConfiguration& configuration, HTTPServerLogger& logger)
    : m_configuration(configuration), m_logger(logger)
{
}

// A ReadTimeOut of 3 s gives windows of 3 s, one of 60 s gives 10 s. Zero or less also gives 10 s:
// the result must stay positive, or Expire would set a deadline already due and never leave its
// loop.
TimeInterval BodyCollector::RateWindow(const HTTPServerConfiguration& configuration)
{
    const int64_t grace = configuration.ReadTimeOut.Microseconds();
    return TimeInterval(std::min<int64_t>(grace > 0 ? grace : cMaxWindowMicroseconds, cMaxWindowMicroseconds));
}

bool BodyCollector::Collect(const HTTPRequestPtr& request, HTTPPlugIn& plugIn, uint64_t key, TimeMark now)
{
    if (key == 0) return false;
    uint64_t length = 0;
    try {
        length = ContentLength(request->headers);
    } catch (...) {
        // The plug-in meets the unreadable length as before.
        return false;
    }
    // At least one byte must still be to come, so the head's bytes alone never make a body whole
    // and the check at the end of Readable is enough to finish it. With a length of 1000 and 1000
    // bytes already read, the plug-in's thread takes the request.
    if (length <= request->remainingData.Left() || length > CollectedBody::cMostCollected) return false;
    // Whole in memory while the budget holds it; else the memory part and a spool file.
    const bool wholeInMemory = CollectedBody::MemoryBudget().TryReserve(length);
    const uint64_t spooled = wholeInMemory ? 0 : CollectedBody::SpooledPart(length);
    if (spooled != 0 && !CollectedBody::SpoolBudget().TryReserve(spooled)) return false;
    auto body = std::make_shared<CollectedBody>(length, wholeInMemory);
    try {
        // A connection whose head came back from a handshake thread is out of the poll.
        request->connection.Watch(EPOLLIN);
    } catch (...) {
        return false;
    }
    Entry entry;
    entry.request = request;
    entry.plugIn = &plugIn;
    entry.hold = RequestHold(request);
    entry.body = std::move(body);
    entry.started = now;
    entry.windowStart = now;
    // When the append fails the head's bytes have not been skipped, so the plug-in's thread still
    // finds them in remainingData.
    if (!TakeFromHead(entry)) return false;
    entry.slot = request->connection.AddressSlot();
    const auto placed = m_byKey.emplace(key, std::move(entry));
    if (!placed.second) return false;
    // The local entry has been moved from; only the one in the map is valid now.
    if (placed.first->second.slot) m_bySlot[placed.first->second.slot].push_back(key);
    // The iterator is kept so that Forget and Expire can remove this very deadline, though others
    // may share its time. Changes to other elements of a multimap leave it valid.
    placed.first->second.deadline = m_deadlines.emplace(now + RateWindow(m_configuration), key);
    m_collecting.store(m_byKey.size(), std::memory_order_relaxed);
    // Bytes a TLS session read ahead never make the socket readable again.
    if (request->connection.IsSSLPending()) Readable(key);
    // True even if Readable has just finished or ended the entry: the request was the collector's
    // by then, and placed may no longer point to anything.
    return true;
}

bool BodyCollector::TakeFromHead(Entry& entry)
{
    ConstBuffer& rest = entry.request->remainingData;
    const uint64_t left = entry.body->Length() - entry.body->Received();
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(rest.Left(), left));
    if (n == 0) return true;
    const ConstData bytes(rest.position, rest.position + n);
    if (!entry.body->Append(bytes)) return false;
    // What follows the body in the head's read stays for the next request.
    rest.Skip(n);
    // Bytes that came with the head count towards the first window.
    entry.windowBytes += n;
    return true;
}

void BodyCollector::Readable(uint64_t key)
{
    const auto i = m_byKey.find(key);
    if (i == m_byKey.end()) return;
    Entry& entry = i->second;
    ConnectedSocket& connection = entry.request->connection;
    if (m_scratch.empty()) m_scratch.resize(CollectedBody::cMemoryBytes);
    uint32_t taken = 0;
    try {
        // The cap keeps one fast sender from holding the loop. It is tested before each read, so
        // the last read may pass it by less than one scratch buffer.
        while (!entry.body->Whole() && taken < cReadPerCall) {
            const uint64_t left = entry.body->Length() - entry.body->Received();
            // Never past the declared length: what follows is the next request's.
            const std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(m_scratch.size(), left));
            Buffer window(m_scratch.data(), m_scratch.data() + room);
            const uint32_t n = connection.ReadAvailable(window);
            if (n == 0) break;
            if (!entry.body->Append(ConstData(m_scratch.data(), m_scratch.data() + n))) {
                m_logger.Critical(HTTPText::Ref("The request body from " +
                                                HTTPText::AddressText(entry.request->clientAddress) +
                                                " could not be spooled: the connection is closed"));
                // Destroys the entry, so the address is logged before it and neither entry nor
                // connection may be touched after.
                End(i);
                return;
            }
            taken += n;
            entry.windowBytes += n;
        }
    } catch (...) {
        // A close, a reset, a TLS failure: the body never becomes whole.
        m_logger.Debug(HTTPText::Ref("Connection closed by remote host -- " +
                                     HTTPText::AddressText(entry.request->clientAddress)));
        End(i);
        return;
    }
    if (entry.body->Whole()) Finish(i);
}

// Invalidates i and any reference to its entry. The map's element goes last because the steps
// before it still read its deadline, slot and key.
void BodyCollector::Forget(Map::iterator i)
{
    Entry& entry = i->second;
    m_deadlines.erase(entry.deadline);
    if (entry.slot) {
        const auto found = m_bySlot.find(entry.slot);
        if (found != m_bySlot.end()) {
            std::vector<uint64_t>& keys = found->second;
            keys.erase(std::remove(keys.begin(), keys.end(), i->first), keys.end());
            // An address without bodies leaves no empty list behind, so the map does not grow with
            // every address seen.
            if (keys.empty()) m_bySlot.erase(found);
        }
    }
    m_byKey.erase(i);
    m_collecting.store(m_byKey.size(), std::memory_order_relaxed);
}

void BodyCollector::Finish(Map::iterator i)
{
    Entry& entry = i->second;
    // The body must be attached first: the next moves leave entry.request null. Forget needs none
    // of what is moved out here.
    entry.request->collectedBody = std::move(entry.body);
    Whole whole;
    whole.request = std::move(entry.request);
    whole.plugIn = entry.plugIn;
    whole.key = i->first;
    whole.hold = std::move(entry.hold);
    m_whole.push_back(std::move(whole));
    Forget(i);
    m_collected.fetch_add(1, std::memory_order_relaxed);
}

// A failure to leave the poll is swallowed so that the reset and the removal still happen. The
// connection is reached through the entry's request, hence reset before Forget drops that
// reference.
void BodyCollector::End(Map::iterator i, std::atomic<uint64_t>* count)
{
    ConnectedSocket& connection = i->second.request->connection;
    try {
        // Out of the poll before the descriptor closes.
        connection.Watch(0);
    } catch (...) {
    }
    connection.Reset();
    Forget(i);
    (count ? *count : m_ended).fetch_add(1, std::memory_order_relaxed);
}

// A body with 5000 bytes after 10 s (500 a second) is ended before one with 3000 after 2 s (1500 a
// second).
bool BodyCollector::EndSlowestOf(const void* slot, TimeMark now, TimeInterval minAge, uint64_t& steps)
{
    const auto found = m_bySlot.find(slot);
    if (found == m_bySlot.end()) return false;
    // The least received per second since it began.
    SlowestPeer<Map::iterator> chooser(now, minAge);
    for (const uint64_t key : found->second) {
        ++steps;
        const auto i = m_byKey.find(key);
        if (i != m_byKey.end()) chooser.Offer(i, i->second.started, i->second.body->Received());
    }
    if (!chooser.Found()) return false;
    const Map::iterator slowest = chooser.Slowest();
    const uint64_t slowestBytes = chooser.Bytes();
    if (m_logger.LogsDebug())
        m_logger.Debug(HTTPText::Ref("Ending the request body from " +
                                     HTTPText::AddressText(slowest->second.request->clientAddress) + " after " +
                                     std::to_string(slowestBytes) + " of its " +
                                     std::to_string(slowest->second.body->Length()) +
                                     " bytes to make room for a new client"));
    // Only after the loop, since it removes a key from the very list the loop walks and may erase
    // the list itself.
    End(slowest, &m_endedForRoom);
    return true;
}

TimeMark BodyCollector::NextDeadline(TimeMark next) const
{
    return m_deadlines.empty() ? next : std::min(next, m_deadlines.begin()->first);
}

void BodyCollector::Expire(TimeMark now)
{
    const int64_t grace = m_configuration.ReadTimeOut.Microseconds();
    const uint32_t rate = m_configuration.MinBodyBytesPerSecond;
    // Each turn removes the earliest deadline or moves it past now, so the loop ends.
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const uint64_t key = m_deadlines.begin()->second;
        const auto i = m_byKey.find(key);
        if (i == m_byKey.end()) {
            m_deadlines.erase(m_deadlines.begin());
            continue;
        }
        Entry& entry = i->second;
        const int64_t window = (now - entry.windowStart).Microseconds();
        // With a ReadTimeOut of 60 s the windows ending at 10 to 50 s only start afresh; the first
        // that can cut a body ends at 60 s or later, and it counts its own bytes alone. With 5 s
        // the first window is already enforced.
        const bool enforced = grace > 0 && (now - entry.started).Microseconds() >= grace;
        // The bytes the window owed at the rate (a window stretched by a late pass owes for its whole length).
        const double owed = rate == 0 ? 1.0 : static_cast<double>(rate) * static_cast<double>(window) / 1e6;
        if (enforced && static_cast<double>(entry.windowBytes) < owed) {
            m_logger.Debug(HTTPText::Ref("The request body from " +
                                         HTTPText::AddressText(entry.request->clientAddress) +
                                         " came slower than the minimum rate of " + std::to_string(rate) +
                                         " bytes a second: connection closed"));
            End(i, &m_cut);
            continue;
        }
        entry.windowStart = now;
        entry.windowBytes = 0;
        m_deadlines.erase(entry.deadline);
        entry.deadline = m_deadlines.emplace(now + RateWindow(m_configuration), key);
    }
}

void BodyCollector::TakeWhole(std::vector<Whole>& out)
{
    out.clear();
    // The list takes over out's emptied storage, so a caller passing the same vector each time
    // spares allocations.
    out.swap(m_whole);
}

// Each body dropped here counts as ended. Requests already whole but not yet taken are let go
// without a dispatch.
void BodyCollector::Clear()
{
    while (!m_byKey.empty()) End(m_byKey.begin());
    m_whole.clear();
}
