#include "http/server/loop/Admission.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>

#include "http/server/HTTPResponse.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/ServerSocket.h"
#include "http/server/tls/ConnectionTLS.h"
#include "logging/MakeDiagnosticMessage.h"

namespace {

// Beyond the refused answered 503 a client is held this long before its 503: one that reconnects as soon as it
// is refused costs an accept and a write a second, not one each time the loop comes round (thousands a second).
// Long enough to take a flood's reconnections down by that much, short enough that a client over its cap learns
// of it within about the time a busy answer takes.
const TimeInterval cRefusalHold(1000000);
// Held connections ended in one pass at the most: those held together end together.
const std::size_t cHeldEndsPerPass = 64;
const TimeInterval cAcceptBackOff(250000);

// Accept failures that say the process or the system has no descriptor (or memory) left for now.
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// The 503 a held client is written at the end of its hold, whole: the server's error answer, closing.
const std::string& HeldRefusalAnswer()
{
    static const std::string answer = [] {
        const HTTPResponse error = ErrorHTTPResponse(503);
        std::string text = "HTTP/1.1 503 " + HTTPText::Std(ReasonPhrase(503)) + "\r\n";
        AppendFieldLines(text, error);
        return text + "Content-Length: " + std::to_string(error.body.size()) + "\r\nConnection: close\r\n\r\n" +
               error.body;
    }();
    return answer;
}

}  // namespace

const TimeInterval Admission::cRefusalTimeOut(5000000);

Admission::Admission(uint32_t maxPerAddress, const std::shared_ptr<SSL_CTX>& tls, const bool& mixedMode,
                     HTTPServerLogger& logger)
    : m_slots(ClientAddressSlots::Make(maxPerAddress)), m_tls(tls), m_mixedMode(mixedMode), m_logger(logger)
{
}

void Admission::SetLimits(uint32_t maxConnections, uint32_t descriptorBudget)
{
    m_maxConnections = maxConnections;
    m_descriptorBudget = descriptorBudget;
}

bool Admission::CanTakeAnyone(const Table& table) const
{
    return table.CountedConnections() < m_maxConnections || m_refusedReading < cMaxRefusedReading ||
           table.ReadingConnections() > m_refusedReading || HeldCapacity(table) > 0;
}

bool Admission::Listens(TimeMark now, const Table& table)
{
    if (m_acceptPaused && now >= m_acceptResumes) m_acceptPaused = false;
    return !m_acceptPaused && CanTakeAnyone(table);
}

TimeMark Admission::NextDeadline(TimeMark never) const
{
    TimeMark next = never;
    if (m_acceptPaused) next = std::min(next, m_acceptResumes);
    if (!m_held.empty()) next = std::min(next, m_held.front().until);
    return next;
}

void Admission::RefusedReadingBegins(const std::string& address)
{
    ++m_refusedReading;
    ++m_refusedByAddress[address];
}

void Admission::RefusedReadingEnds(const std::string& address)
{
    --m_refusedReading;
    const auto waiting = m_refusedByAddress.find(address);
    if (waiting != m_refusedByAddress.end() && --waiting->second == 0) m_refusedByAddress.erase(waiting);
}

void Admission::Rest(TimeMark now)
{
    m_acceptPaused = true;
    m_acceptResumes = now + cAcceptBackOff;
}

void Admission::Accept(const ServerSocket& listener, TimeMark now, Table& table)
{
    if (m_acceptPaused) return;
    // A bounded number each pass: one accept per pass leaves a burst of clients waiting on SYN retransmits, a
    // drained backlog leaves the rest of the loop waiting on clients that reconnect as fast as they are
    // refused. The listener stays ready for the next pass.
    std::size_t accepts = 0;
    struct Most {
        std::atomic<uint64_t>& most;
        const std::size_t& accepts;
        ~Most()
        {
            if (accepts > most.load(std::memory_order_relaxed)) most.store(accepts, std::memory_order_relaxed);
        }
    } most{m_mostAccepted, accepts};
    const auto diagnostic = [] { return "PumpSockets accept error: " + HTTPText::Std(MakeDiagnosticMessage().Ref()); };
    for (; accepts < cAcceptsPerPass;) {
        if (!CanTakeAnyone(table)) return;
        try {
            AutoSOCKET socket;
            IPAddressUnified peer;
            if (!listener.TryAcceptPeer(socket, peer)) return;
            ++accepts;
            m_accepted.fetch_add(1, std::memory_order_relaxed);
            std::shared_ptr<void> slot = m_slots->Take(peer);
            bool refused = !slot;
            if (!refused && table.CountedConnections() >= m_maxConnections) refused = !table.MakeRoom(slot.get());
            std::string refusedAddress;
            if (refused) {
                m_refusals.fetch_add(1, std::memory_order_relaxed);
                // Beyond the few answered 503 through the pool (and the fewer of one address, none while others
                // of it are held, or a flood's few would come round as fast as the pool answers them), held:
                // no connection made, no TLS, nothing read until the hold ends.
                refusedAddress = HTTPText::AddressText(peer);
                const auto waiting = m_refusedByAddress.find(refusedAddress);
                if (m_refusedReading >= cMaxRefusedReading ||
                    (waiting != m_refusedByAddress.end() && waiting->second >= cMaxRefusedPerAddress) ||
                    m_heldByAddress.count(refusedAddress) != 0) {
                    Hold(std::move(socket), std::move(refusedAddress), now, table);
                    continue;
                }
                slot.reset();
            }
            table.Admit(listener, std::move(socket), peer, std::move(slot), std::move(refusedAddress), now);
        } catch (const SocketError& error) {
            if (OutOfDescriptors(error.Error())) {
                Rest(now);
                // The held give their descriptors back first.
                while (!m_held.empty()) EndOldestHeld(false);
            }
            m_logger.Critical(HTTPText::Ref(diagnostic()));
            return;
        } catch (const SocketFileLimit&) {
            // The connection stays in the backlog and the listener readable: pause rather than spin, with one
            // line per pause.
            Rest(now);
            m_logger.Critical(HTTPText::Ref(diagnostic()));
            return;
        } catch (const SocketClosedError&) {
            m_logger.Debug(HTTPText::Ref(diagnostic()));
            return;
        } catch (const SocketBusyError&) {
            throw;
        } catch (...) {
            m_logger.Critical(HTTPText::Ref(diagnostic()));
            return;
        }
    }
}

void Admission::Link(Listed& listed, void* owner, const void* slot, ReadingList list)
{
    AddressReading& a = m_readingByAddress[slot];
    a.slot = slot;
    listed.owner = owner;
    listed.address = &a;
    listed.list = list;
    listed.previous = a.last[list];
    listed.next = nullptr;
    (a.last[list] ? a.last[list]->next : a.first[list]) = &listed;
    a.last[list] = &listed;
    listed.allPrevious = m_allLast[list];
    listed.allNext = nullptr;
    (m_allLast[list] ? m_allLast[list]->allNext : m_allFirst[list]) = &listed;
    m_allLast[list] = &listed;
}

void Admission::Relink(Listed& listed, ReadingList list)
{
    AddressReading* const a = listed.address;
    if (!a) return;
    void* const owner = listed.owner;
    Unlink(listed, true);
    Link(listed, owner, a->slot, list);
}

void Admission::Unlink(Listed& listed, bool keepAddress)
{
    AddressReading* const a = listed.address;
    if (!a) return;
    const int list = listed.list;
    (listed.previous ? listed.previous->next : a->first[list]) = listed.next;
    (listed.next ? listed.next->previous : a->last[list]) = listed.previous;
    (listed.allPrevious ? listed.allPrevious->allNext : m_allFirst[list]) = listed.allNext;
    (listed.allNext ? listed.allNext->allPrevious : m_allLast[list]) = listed.allPrevious;
    listed.address = nullptr;
    listed.previous = listed.next = nullptr;
    listed.allPrevious = listed.allNext = nullptr;
    // An address's entry stays when it empties (a client with one connection would otherwise cost an entry
    // made and freed for every request), up to a bound. Its key may come to name another address once no
    // slot of the first is left: an empty entry serves it as well.
    if (!keepAddress && a->Empty() && m_readingByAddress.size() > cMaxSpareAddresses) m_readingByAddress.erase(a->slot);
}

Admission::Listed* Admission::ChooseReading(const void* newcomer, uint32_t mine, const Table& table, uint64_t& steps)
{
    // The addresses looked at, and the connections skipped in each list: bounds on what one newcomer costs.
    const std::size_t cAddresses = 8, cSkipped = 64;
    m_largest.clear();
    m_slots->Largest(cAddresses, m_largest);
    for (const auto& address : m_largest) {
        // Only for an address that keeps at least as many as the newcomer's then holds: an address with one
        // connection is never closed for one with more, and two with as many never take turns. The newcomer's
        // own address may give up one of its own: it holds no more for it.
        const bool own = address.first == newcomer;
        if (!own && address.second <= mine) break;
        const auto found = m_readingByAddress.find(address.first);
        if (found == m_readingByAddress.end()) continue;
        AddressReading& a = found->second;
        // Idle after an answer first, then heads that have begun, then (for another address's newcomer only)
        // connections that have sent nothing: a client that reconnects as soon as it is closed would otherwise
        // close its own address's connections one after another. Never what this pass accepted: its first
        // read comes after the accepts.
        for (int list = cIdleList; list <= cUnreadList; ++list) {
            if (list == cUnreadList && own) break;
            std::size_t skipped = 0;
            for (Listed* l = a.first[list]; l && skipped < cSkipped;) {
                ++steps;
                Listed* const next = l->next;
                const Standing standing = table.Consider(*l);
                // A handshake thread's step comes back to the loop; a finished head is no longer reading.
                if (standing.gone) {
                    ++skipped;
                    l = next;
                    continue;
                }
                // Its next head has begun, or its first bytes came: among the heads that have begun now.
                if (list != cStartedList && standing.begun) {
                    Relink(*l, cStartedList);
                    l = next;
                    continue;
                }
                if (standing.joinedThisPass) {
                    // Those after it in the list joined later still.
                    if (list == cUnreadList) break;
                    ++skipped;
                    l = next;
                    continue;
                }
                return l;
            }
        }
    }
    // The largest looked at had none: many addresses tied at the largest count leave the reading connections
    // with others of them, or the largest hold only bodies and answers. Then the oldest of every address's, the
    // one whose address holds the most, more than the newcomer's (whose own stay theirs here).
    if (m_largest.empty() || m_largest.front().second <= mine) return nullptr;
    for (int list = cIdleList; list <= cUnreadList; ++list) {
        Listed* best = nullptr;
        uint32_t most = mine;
        std::size_t looked = 0;
        for (Listed* l = m_allFirst[list]; l && looked < cOldestLooked; ++looked) {
            ++steps;
            Listed* const next = l->allNext;
            const Standing standing = table.Consider(*l);
            if (!standing.gone && list != cStartedList && standing.begun) {
                Relink(*l, cStartedList);
            } else if (!standing.gone && standing.joinedThisPass) {
                if (list == cUnreadList) break;
            } else if (!standing.gone) {
                const uint32_t holds = m_slots->CountOf(l->address->slot);
                if (holds > most) {
                    best = l;
                    most = holds;
                }
            }
            l = next;
        }
        if (best) return best;
    }
    return nullptr;
}

std::size_t Admission::HeldCapacity(const Table& table) const
{
    if (m_descriptorBudget == 0) return cMaxHeldRefusals;
    const uint64_t used = uint64_t(table.CountedConnections()) + table.FileAnswers() + cHeldHeadroom;
    return used >= m_descriptorBudget ? 0 : std::min<uint64_t>(cMaxHeldRefusals, m_descriptorBudget - used);
}

void Admission::Hold(AutoSOCKET socket, std::string address, TimeMark now, const Table& table)
{
    const std::size_t capacity = HeldCapacity(table);
    if (capacity == 0) {
        // No descriptor to spare: reset at the accept.
        ServerSocket::Drop(std::move(socket));
        m_heldReset.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    while (m_held.size() >= capacity) EndOldestHeld(false);
    ++m_heldByAddress[address];
    m_held.push_back(HeldRefusal{std::move(socket), now + cRefusalHold, std::move(address)});
    m_heldNow.store(m_held.size(), std::memory_order_relaxed);
}

void Admission::EndOldestHeld(bool answer)
{
    HeldRefusal& h = m_held.front();
    const int fd = h.socket.Get();
    // What the client sent (its head, or a ClientHello) is read, so that the close after the answer is an
    // orderly one; one read, no more: what is left makes the close a reset.
    char buffer[2048];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // With TLS on the port, a 503 in plain text only to a client whose first byte says plain HTTP.
    const bool plain = !m_tls || (m_mixedMode && got > 0 &&
                                  ConnectionTLS::IsPlainHTTPStart(static_cast<unsigned char>(buffer[0])));
    if (got == 0) {
        // The client has gone: nothing to answer.
    } else if (answer && plain) {
        const std::string& text = HeldRefusalAnswer();
        (void)::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        m_heldAnswered.fetch_add(1, std::memory_order_relaxed);
    } else {
        ServerSocket::Drop(std::move(h.socket));
        m_heldReset.fetch_add(1, std::memory_order_relaxed);
    }
    const auto counted = m_heldByAddress.find(h.address);
    if (counted != m_heldByAddress.end() && --counted->second == 0) m_heldByAddress.erase(counted);
    m_held.pop_front();
    m_heldNow.store(m_held.size(), std::memory_order_relaxed);
}

void Admission::EndHeld(TimeMark now, const Table& table)
{
    if (m_held.empty()) return;
    for (std::size_t ended = 0; !m_held.empty() && m_held.front().until <= now && ended < cHeldEndsPerPass; ++ended)
        EndOldestHeld(true);
    // Connections and file answers that came since take what the held had.
    if (m_held.empty()) return;
    const std::size_t capacity = HeldCapacity(table);
    while (m_held.size() > capacity) EndOldestHeld(false);
}
