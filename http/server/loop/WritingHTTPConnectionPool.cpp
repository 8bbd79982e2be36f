/*
 * Drives the answers being written, on the loop, and keeps them findable by due time, by poll key
 * and by client address. An answer enters by SendResponse, or by Frame and then Send, and is
 * queued as fresh; PumpFresh or Pump then writes it, and PumpConnection either erases it or sets
 * its next due time. One list owns the entries, while the indexes hold iterators or pointers into
 * it, so an entry must leave them all together, through Erase or CloseAll.
 */
#include "http/server/loop/WritingHTTPConnectionPool.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <string>

#include "http/server/HTTPDate.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/SlowestPeer.h"
#include "logging/MakeDiagnosticMessage.h"
#include "text/time/Instant.h"
#include "text/time/TimeText.h"
#include "text/time/TimeZone.h"

WritingHTTPConnectionPool::WritingHTTPConnectionPool(const HTTPServerConfiguration& configuration)
    : m_configuration(configuration),
      m_logger(*HTTPServerLogger::s_logger)
{
}

void WritingHTTPConnectionPool::AttachLoop(const RequestHandBack& loop)
{
    KIV_ASSERT_ON_LOOP(*this);
    m_loop = &loop;
}

void WritingHTTPConnectionPool::CommonHeaders(bool closes, const HTTPThrottleSettings& throttle) const
{
    m_common.assign("Date: ").append(HTTPDate::Now().Text()).append("\r\n");
    // The same rule as the connection's when the answer is written: a client told in advance need not wait.
    if (closes) m_common += "Connection: close\r\n";
    if (m_configuration.DynamicThrottleEnabled && throttle.dynamic.enabled) m_common += "x-kiv-sendbackchannel: 1\r\n";
    if (m_common.size() > 256) m_common.resize(256);
}

// The entry is appended first, since the due map, the key map and the address list all refer to
// it. Its place at the end matters too: PumpFresh looks for fresh answers there.
void WritingHTTPConnectionPool::Queue(const HTTPRequestPtr& request, std::unique_ptr<AsyncDataReader> reader,
                                      const HTTPThrottleSettings& throttle, bool closes)
{
    m_connections.emplace_back();
    const auto i = std::prev(m_connections.end());
    i->connection = std::make_unique<WritingHTTPConnection>(request, std::move(reader), m_configuration, throttle,
                                                            m_logger, closes);
    i->self = i;
    i->due = m_due.emplace(TimeMark(), i);
    const uint64_t key = request->connection.PollKey();
    if (key != 0) m_byKey.emplace(key, i);
    // Lets Pump skip the group count while no answer names a group.
    if (!throttle.throttleGroup.Ref().IsEmpty()) ++m_groupedConnections;
    i->slot = request->connection.AddressSlot();
    if (i->slot) LinkAddress(*i);
}

// The entries of one address form a doubly linked list through their own fields, the newest first,
// so joining and leaving need no search of it. A spare map node is used again where there is one,
// which saves an allocation.
void WritingHTTPConnectionPool::LinkAddress(Entry& e)
{
    auto found = m_byAddress.find(e.slot);
    if (found == m_byAddress.end()) {
        if (m_spareAddresses.empty()) {
            found = m_byAddress.emplace(e.slot, AddressAnswers()).first;
        } else {
            auto node = std::move(m_spareAddresses.back());
            m_spareAddresses.pop_back();
            // The key can be changed only while the node is outside the map.
            node.key() = e.slot;
            node.mapped() = AddressAnswers();
            found = m_byAddress.insert(std::move(node)).position;
        }
    }
    AddressAnswers& a = found->second;
    e.addressPrevious = nullptr;
    e.addressNext = a.first;
    if (a.first) a.first->addressPrevious = &e;
    a.first = &e;
    ++a.count;
    ++m_slotHolding;
}

void WritingHTTPConnectionPool::UnlinkAddress(Entry& e)
{
    if (!e.slot) return;
    const auto found = m_byAddress.find(e.slot);
    e.slot = nullptr;
    if (found == m_byAddress.end()) return;
    // The entry's neighbours are joined to each other; without a previous one it was the first,
    // and the list's head moves instead.
    AddressAnswers& a = found->second;
    (e.addressPrevious ? e.addressPrevious->addressNext : a.first) = e.addressNext;
    if (e.addressNext) e.addressNext->addressPrevious = e.addressPrevious;
    e.addressPrevious = e.addressNext = nullptr;
    --m_slotHolding;
    if (--a.count != 0) return;
    // With its last answer gone the address leaves the map, and AnswersOf gives 0 for it. Beyond
    // cMaxSpareAddresses the node is freed here.
    auto node = m_byAddress.extract(found);
    if (m_spareAddresses.size() < cMaxSpareAddresses) m_spareAddresses.push_back(std::move(node));
}

uint32_t WritingHTTPConnectionPool::AnswersOf(const void* slot) const
{
    KIV_ASSERT_ON_LOOP(*this);
    const auto found = m_byAddress.find(slot);
    return found == m_byAddress.end() ? 0 : found->second.count;
}

// Makes room by ending one answer of the address, and tells whether it did. The address's whole
// list is walked, and steps grows by one for each entry looked at.
bool WritingHTTPConnectionPool::EndSlowestAnswerOf(const void* slot, TimeMark now, TimeInterval minAge,
                                                   uint64_t& steps)
{
    KIV_ASSERT_ON_LOOP(*this);
    const auto found = m_byAddress.find(slot);
    if (found == m_byAddress.end()) return false;
    // The least taken per second since it began.
    SlowestPeer<Entry*> chooser(now, minAge);
    for (Entry* e = found->second.first; e; e = e->addressNext) {
        ++steps;
        const WritingHTTPConnection& c = *e->connection;
        // A fresh answer has written nothing yet, so its rate would say nothing of its peer.
        if (!c.IsClosed() && !c.IsFresh()) chooser.Offer(e, c.Started(), c.BytesWritten());
    }
    if (!chooser.Found()) return false;
    Entry* const slowest = chooser.Slowest();
    WritingHTTPConnection& c = *slowest->connection;
    if (m_logger.LogsDebug())
        m_logger.Debug(HTTPText::Ref("Ending the answer to " + HTTPText::AddressText(c.Request().clientAddress) +
                                     " after " + std::to_string(c.BytesWritten()) +
                                     " bytes to make room for a new client"));
    c.Drop();
    // The entry is destroyed here, and c with it.
    Erase(slowest->self);
    m_endedForRoom.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// The list's entry goes last: the other steps still read its slot, its due position, its poll key
// and its throttle group.
void WritingHTTPConnectionPool::Erase(ConnectionList::iterator i)
{
    UnlinkAddress(*i);
    m_due.erase(i->due);
    const auto found = m_byKey.find(i->connection->Socket().PollKey());
    // The key is removed only if it leads to this very answer, so another one found under it stays
    // reachable.
    if (found != m_byKey.end() && found->second == i) m_byKey.erase(found);
    if (!i->connection->ThrottleSettings().throttleGroup.Ref().IsEmpty()) --m_groupedConnections;
    m_connections.erase(i);
    ++m_finished;
}

// Comes before Send: the answer's head is made with the common lines, and handing the same Framing
// to Send makes the connection keep to the close that head announced.
WritingHTTPConnectionPool::Framing WritingHTTPConnectionPool::Frame(const HTTPRequestParameters& request) const
{
    KIV_ASSERT_ON_LOOP(*this);
    Framing framing;
    framing.throttle = RequestedThrottle(request);
    framing.closes = ClosesAfterPooledAnswer(request, m_configuration);
    CommonHeaders(framing.closes, framing.throttle);
    framing.common = HTTPText::Bytes(m_common);
    return framing;
}

void WritingHTTPConnectionPool::Send(const HTTPRequestPtr& request, std::unique_ptr<AsyncDataReader> reader,
                                     const Framing& framing)
{
    KIV_ASSERT_ON_LOOP(*this);
    Queue(request, std::move(reader), framing.throttle, framing.closes);
}

void WritingHTTPConnectionPool::SendResponse(const HTTPRequestPtr& request, const HTTPResponse& response)
{
    KIV_ASSERT_ON_LOOP(*this);
    const Framing framing = Frame(*request);
    HTTPResponse copy = response;
    copy.Header(U8("Strict-Transport-Security"), U8("max-age=31536000; includeSubDomains"));
    if (m_configuration.AddSecurityHeaders) {
        copy.Header(U8("X-XSS-Protection"), U8("1; mode=block"));
        copy.Header(U8("X-Content-Type-Options"), U8("nosniff"));
    }
    Queue(request, std::make_unique<AsyncHTTPResponseReader>(copy, framing.common), framing.throttle, framing.closes);
}

WritingHTTPConnectionPool::~WritingHTTPConnectionPool() = default;

// Zero means no limit and stays zero, while a real limit never rounds down to it. 1000 over 4
// connections gives 1024000 / 4 = 256000 bytes per second each; 1 over 2000 gives 0, raised to 1.
uint64_t WritingHTTPConnectionPool::ThrottleBPSPerConnection(uint64_t kbps) const
{
    KIV_ASSERT_ON_LOOP(*this);
    if (kbps == 0) return 0;
    const uint64_t bytes = kbps * 1024;
    const uint64_t n = m_connections.size();
    if (n == 0) return bytes;
    const uint64_t share = bytes / n;
    return share ? share : 1;
}

double WritingHTTPConnectionPool::ThrottlePercentagePerConnection() const
{
    KIV_ASSERT_ON_LOOP(*this);
    if (m_connections.empty()) return m_configuration.DynamicThrottlePercentage;
    return m_configuration.DynamicThrottlePercentage / static_cast<double>(m_connections.size());
}

ThrottleGroupCountMap WritingHTTPConnectionPool::GetThrottleGroupCountMap() const
{
    KIV_ASSERT_ON_LOOP(*this);
    ThrottleGroupCountMap groups;
    for (const Entry& e : m_connections) {
        const CopiedUString<UTF8>& g = e.connection->ThrottleSettings().throttleGroup;
        if (!g.Ref().IsEmpty()) ++groups[g];
    }
    return groups;
}

// Worked out once for a pass, so that answers ending during it don't change the others' shares.
// Without groups the map stays empty, and a group's rate would then be applied undivided.
WritingHTTPConnectionPool::Shares WritingHTTPConnectionPool::CurrentShares(bool groups) const
{
    Shares shares;
    shares.staticShare = ThrottleBPSPerConnection(m_configuration.ThrottleKBPS);
    shares.maxShare = ThrottleBPSPerConnection(m_configuration.DynamicThrottleMaxKBPS);
    shares.minShare = ThrottleBPSPerConnection(m_configuration.DynamicThrottleMinKBPS);
    shares.loadShare = ThrottlePercentagePerConnection();
    if (groups) shares.groups = GetThrottleGroupCountMap();
    return shares;
}

// One step for one answer. It ends with the answer either erased, which makes the iterator
// invalid, or filed under a new due time. An exception from the reading, writing or checking ends
// this answer alone, and the pass goes on.
void WritingHTTPConnectionPool::PumpConnection(ConnectionList::iterator i, TimeMark now, const Shares& shares,
                                               uint32_t reported)
{
    WritingHTTPConnection& c = *i->connection;
    m_pumped.fetch_add(1, std::memory_order_relaxed);
    try {
        const bool loopback = c.Request().clientAddress.isLoopbackAddress();
        // A loopback client is spared the server's static share; a rate set for its own request
        // still holds.
        c.UpdateBandwidthThrottling(shares.maxShare, shares.minShare, shares.loadShare,
                                    loopback ? 0 : shares.staticShare, shares.groups);
        uint32_t ready = 0;
        if (c.IsFresh()) {
            // A new answer's socket almost always has room: written now, it needs no registration at all.
            ready = EPOLLOUT;
            c.MarkPumped();
        } else if (c.Socket().WatchedEvents() != 0) {
            // A report for a socket no longer watched is not used: ready stays 0, and nothing is
            // read or written.
            ready = reported;
        }
        // An error or a hang-up is found out by the read or the write it ends.
        const bool failed = (ready & (EPOLLERR | EPOLLHUP)) != 0;
        if (((ready & EPOLLIN) || failed) && c.WantsRead()) c.Read(now);
        if (!c.IsClosed() && ((ready & EPOLLOUT) || failed) && c.WantsWrite(now)) c.Write(now);
        // Asked before the idleness check: a connection its throttle holds back is not idle.
        const uint32_t events = c.IsClosed() ? 0u
                                             : (c.WantsRead() ? uint32_t(EPOLLIN) : 0u) |
                                                   (c.WantsWrite(now) ? uint32_t(EPOLLOUT) : 0u);
        c.CheckIdle(now);
        if (c.PeerTooSlow()) m_slowPeersEnded.fetch_add(1, std::memory_order_relaxed);
        // A socket that stays open keeps its registration for the server, which takes the connection back and
        // registers it for reading; a closed one has left the poll with its descriptor.
        if (c.IsClosed()) {
            Erase(i);
            return;
        }
        // While the throttle holds the answer back, EPOLLOUT is left out, as a writable socket
        // would be reported though nothing may be sent. The due time wakes the loop instead.
        if (c.Socket().IsOpen()) c.Socket().Watch(events);
        m_due.erase(i->due);
        i->due = m_due.emplace(c.NextDeadline(now), i);
    } catch (...) {
        m_logger.Debug(HTTPText::Ref("PumpSockets write error with client " +
                                     HTTPText::AddressText(c.Request().clientAddress) + ": " +
                                     HTTPText::Std(MakeDiagnosticMessage().Ref())));
        // Whatever part of the answer went out, the rest never will: the connection cannot carry another.
        c.ResetConnection();
        Erase(i);
    }
}

// Collects first and pumps afterwards, because PumpConnection erases from m_due and adds to it,
// which would upset a walk over that map. The result is when to pump again if no socket reports
// earlier, one hour ahead at most.
TimeMark WritingHTTPConnectionPool::Pump(TimeMark now)
{
    KIV_ASSERT_ON_LOOP(*this);
    const Shares shares = CurrentShares(m_groupedConnections != 0);
    ++m_passes;
    m_taken.clear();
    // The reported ones first: one also due is taken with what the poll said of it.
    const auto take = [&](ConnectionList::iterator i, uint32_t reported) {
        // An answer both reported and due is taken once; the pass number saves a search of
        // m_taken.
        if (i->pass == m_passes) return;
        i->pass = m_passes;
        m_taken.emplace_back(i, reported);
    };
    for (const auto& [key, events] : m_ready) {
        const auto found = m_byKey.find(key);
        if (found != m_byKey.end()) take(found->second, events);
    }
    // A new answer is due at once, so the fresh ones are among these.
    for (auto d = m_due.begin(); d != m_due.end() && d->first <= now; ++d) take(d->second, 0);
    // Each is erased or rescheduled alone: the others taken stay valid.
    for (const auto& [i, reported] : m_taken) PumpConnection(i, now, shares, reported);
    m_taken.clear();
    m_ready.clear();
    const TimeMark never = now + TimeInterval(int64_t(3600) * 1000000);
    return m_due.empty() ? never : std::min(never, m_due.begin()->first);
}

// Gives newly queued answers their first write without waiting for a poll. The scan goes back from
// the end and stops at the first answer already pumped.
void WritingHTTPConnectionPool::PumpFresh(TimeMark now)
{
    KIV_ASSERT_ON_LOOP(*this);
    // Queued answers are appended: the fresh ones are the last.
    auto first = m_connections.end();
    bool grouped = false;
    while (first != m_connections.begin() && std::prev(first)->connection->IsFresh()) {
        --first;
        grouped = grouped || !first->connection->ThrottleSettings().throttleGroup.Ref().IsEmpty();
    }
    if (first == m_connections.end()) return;
    const Shares shares = CurrentShares(grouped);
    for (auto i = first; i != m_connections.end();) {
        // Taken before the pump, which may erase i.
        const auto next = std::next(i);
        PumpConnection(i, now, shares, 0);
        i = next;
    }
}

void WritingHTTPConnectionPool::CloseAll()
{
    KIV_ASSERT_ON_LOOP(*this);
    // Dropped alone, a connection would go back to the server as if its answer were whole, and its client
    // would wait for the rest until the keep-alive time-out: each socket is closed with its answer.
    for (const Entry& e : m_connections) e.connection->Abandon();
    // Counted before the list is emptied. The indexes refer to its entries, so they are cleared
    // whole along with it, in place of an Erase for each answer.
    m_finished += m_connections.size();
    m_connections.clear();
    m_due.clear();
    m_byKey.clear();
    m_groupedConnections = 0;
    m_ready.clear();
    m_byAddress.clear();
    m_slotHolding = 0;
}

