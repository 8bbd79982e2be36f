#pragma once

// Admission: which of the clients waiting in the listeners' backlog get a connection, and how the others are
// turned away. The loop calls Accept for each listener ready and EndHeld once a pass; admission asks the loop's
// connection table (Admission::Table) what it holds, for room, and to take the connections it admits.
//
// Accept takes at most cAcceptsPerPass clients a pass: a client that reconnects as soon as it is refused keeps
// the backlog full, and a loop that drained it would never leave the accepts. Each client takes a slot of its
// address (ClientAddressSlots, at most MaxConnectionsPerAddress), which its connection holds until it closes,
// on whichever thread. With the table full the table is asked to make room (it closes a connection of the
// address that holds the most, when that is more than the newcomer's holds): admission keeps the table's reading
// connections in lists by address (Link, Unlink) and says which of them is to end (ChooseReading). A client
// without a slot or room is refused: a few of them at a time (cMaxRefusedReading, cMaxRefusedPerAddress of an
// address, none of an address while others of it are held) join the table to be answered 503 after a short head
// time-out (cRefusalTimeOut); beyond those it is held: kept open, never polled, for cRefusalHold, then written its 503 in
// one write and closed (a TLS client is reset). A client that reconnects as soon as it is refused thus
// reconnects once a hold, not as fast as the loop can refuse it. The held take only the descriptors the table
// and the file answers leave (less cHeldHeadroom): they give way first, oldest first, and are reset when the
// list is full; with no room at all a client is reset at the accept. Out of descriptors, the held are reset and
// the listeners rest for a moment (Listens) instead of being polled in a spin.
//
// Loop-only, except the counts, which any thread may read.

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/IPAddressUnified.h"
#include "http/server/loop/ClientAddressSlots.h"
#include "http/server/loop/Sockets.h"
#include "text/time/TimeMark.h"

class HTTPServerLogger;
class ServerSocket;

class Admission {
public:
    // The counted connections of one client address that are reading, in three lists in the order they joined
    // them: idle after an answer (nothing of the next head yet), heads whose bytes have begun, and connections
    // not read yet. The first two give way first; a connection moves to the second when its bytes begin.
    enum ReadingList { cIdleList = 0, cStartedList = 1, cUnreadList = 2 };
    struct AddressReading;
    // One reading connection of the table in its address's lists: the table's entry holds it (owner).
    struct Listed {
        void* owner = nullptr;
        AddressReading* address = nullptr;
        int list = cIdleList;
        Listed* previous = nullptr;
        Listed* next = nullptr;
        // The same list of every address, in the order they joined it.
        Listed* allPrevious = nullptr;
        Listed* allNext = nullptr;
    };
    struct AddressReading {
        const void* slot = nullptr;
        Listed* first[3] = {nullptr, nullptr, nullptr};
        Listed* last[3] = {nullptr, nullptr, nullptr};
        // The loop's: of a pass's readable connections, how many were read (a share of the batch each).
        uint64_t pass = 0;
        std::size_t pumped = 0;
        bool Empty() const { return !first[0] && !first[1] && !first[2]; }
    };
    // What the choice of a reading connection to end needs to know of one (Table::Consider).
    struct Standing {
        // A handshake thread holds it, or its head is over: not reading.
        bool gone = false;
        // Its bytes (of a first or a next head) have begun.
        bool begun = false;
        // It joined the table in this pass: its first read has not had its chance.
        bool joinedThisPass = false;
    };

    // What admission asks of the loop's connection table.
    class Table {
    public:
        virtual Standing Consider(const Listed& listed) const = 0;
        // The connections counted against the limit (those only to be answered 503 are not).
        virtual uint32_t CountedConnections() const = 0;
        // The connections reading a head, those to be answered 503 among them.
        virtual std::size_t ReadingConnections() const = 0;
        // The descriptors the file answers being written hold.
        virtual uint64_t FileAnswers() const = 0;
        // Closes, for a newcomer whose address slot is given, a connection of the table; false when none may go.
        virtual bool MakeRoom(const void* newcomer) = 0;
        // Takes an accepted client: with its address slot, or (slot null) only to be answered 503, its address
        // text given; such a one joining and leaving the table is reported (RefusedReadingBegins, ...Ends).
        virtual void Admit(const ServerSocket& listener, AutoSOCKET socket, const IPAddressUnified& peer,
                           std::shared_ptr<void> slot, std::string refusedAddress, TimeMark now) = 0;

    protected:
        ~Table() = default;
    };

    // tls: whether the port speaks TLS (the server's context, which may be replaced), mixedMode: plain HTTP
    // beside it; a held client is answered in plain text only when it speaks it.
    Admission(uint32_t maxPerAddress, const std::shared_ptr<SSL_CTX>& tls, const bool& mixedMode,
              HTTPServerLogger& logger);
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // Links a reading connection of the address slot into its list, and out again (keepAddress: the address's
    // entry stays however many there are; it is about to take the connection again).
    void Link(Listed& listed, void* owner, const void* slot, ReadingList list);
    void Relink(Listed& listed, ReadingList list);
    void Unlink(Listed& listed, bool keepAddress = false);
    // For a newcomer whose address slot (holding mine) is given: the reading connection to end, of the address
    // that holds the most (at most the cAddresses largest looked at), when that is the newcomer's own or holds
    // more than mine; idle ones first, then heads begun, then (for another address's newcomer) those not read
    // yet; never one that joined in this pass. When those addresses have none (many tied at the largest count,
    // or the largest holding only bodies and answers), the one of the address holding the most, more than mine,
    // among the cOldestLooked oldest of each list of every address. Null when none may go. steps counts the
    // connections looked at.
    Listed* ChooseReading(const void* newcomer, uint32_t mine, const Table& table, uint64_t& steps);
    // The addresses the last ChooseReading looked at, largest first, with what they hold.
    const std::vector<std::pair<const void*, uint32_t>>& Largest() const { return m_largest; }

    // The table's limit and the descriptors the table and the file answers may hold together (0: no limit).
    void SetLimits(uint32_t maxConnections, uint32_t descriptorBudget);

    // Accepts what the listener's backlog holds, as above, at most cAcceptsPerPass.
    void Accept(const ServerSocket& listener, TimeMark now, Table& table);
    // Ends the held whose hold is over (at most cHeldEndsPerPass a pass) and those the descriptors left no longer
    // hold.
    void EndHeld(TimeMark now, const Table& table);
    // Whether the listeners are to be polled: not while they rest, nor when a client could neither be given a
    // slot nor be answered (it then waits in the backlog).
    bool Listens(TimeMark now, const Table& table);
    // When admission next needs a pass without a socket event (a hold over, the listeners' rest over); far in
    // the future when never.
    TimeMark NextDeadline(TimeMark never) const;

    // A refused client's connection has joined the table (Table::Admit), and has left it.
    void RefusedReadingBegins(const std::string& address);
    void RefusedReadingEnds(const std::string& address);
    std::size_t RefusedReading() const { return m_refusedReading; }
    const ClientAddressSlots& Slots() const { return *m_slots; }
    // How many refused connections may be held now: what the descriptor budget leaves.
    std::size_t HeldCapacity(const Table& table) const;

    uint64_t AcceptedCount() const { return m_accepted.load(std::memory_order_relaxed); }
    uint64_t MostAcceptedInAPass() const { return m_mostAccepted.load(std::memory_order_relaxed); }
    uint64_t RefusedCount() const { return m_refusals.load(std::memory_order_relaxed); }
    std::size_t HeldCount() const { return m_heldNow.load(std::memory_order_relaxed); }
    uint64_t HeldAnsweredCount() const { return m_heldAnswered.load(std::memory_order_relaxed); }
    uint64_t HeldResetCount() const { return m_heldReset.load(std::memory_order_relaxed); }

    static constexpr std::size_t cAcceptsPerPass = 64;
    // Clients answered 503 for want of a slot wait at most this many at once, each at most cRefusalTimeOut for
    // its head; beyond them a client is held.
    static constexpr std::size_t cMaxRefusedReading = 64;
    static const TimeInterval cRefusalTimeOut;
    static constexpr uint32_t cMaxRefusedPerAddress = 4;
    static constexpr std::size_t cMaxHeldRefusals = 4096;
    // Descriptors the held leave beyond what the connections and file answers hold, for what one pass may add
    // (its accepts, the files of the heads it reads) before the next pass makes the held give way.
    static constexpr uint32_t cHeldHeadroom = 256;
    // Empty address entries kept for the next connections of their addresses, at the most.
    static constexpr std::size_t cMaxSpareAddresses = 1024;
    // ChooseReading's second look: this many of each list's oldest connections, whatever their address.
    static constexpr std::size_t cOldestLooked = 64;

private:
    // A refused connection kept open, unread, until its hold ends.
    struct HeldRefusal {
        AutoSOCKET socket;
        TimeMark until;
        std::string address;
    };
    bool CanTakeAnyone(const Table& table) const;
    void Hold(AutoSOCKET socket, std::string address, TimeMark now, const Table& table);
    // Ends the oldest held: its 503 in one write when answer and it speaks plain HTTP, else a reset.
    void EndOldestHeld(bool answer);
    void Rest(TimeMark now);

    const std::shared_ptr<ClientAddressSlots> m_slots;
    // By their address slot, the addresses with counted connections reading.
    std::unordered_map<const void*, AddressReading> m_readingByAddress;
    // Each list of every address together, oldest first.
    Listed* m_allFirst[3] = {nullptr, nullptr, nullptr};
    Listed* m_allLast[3] = {nullptr, nullptr, nullptr};
    std::vector<std::pair<const void*, uint32_t>> m_largest;
    const std::shared_ptr<SSL_CTX>& m_tls;
    const bool& m_mixedMode;
    HTTPServerLogger& m_logger;
    uint32_t m_maxConnections = 0;
    uint32_t m_descriptorBudget = 0;
    std::size_t m_refusedReading = 0;
    // The refused connections waiting for their 503 by address: one address takes a few of them at most.
    std::unordered_map<std::string, uint32_t> m_refusedByAddress;
    // In the order they were held, so by the end of their hold.
    std::deque<HeldRefusal> m_held;
    std::unordered_map<std::string, uint32_t> m_heldByAddress;
    // Out of descriptors: the listeners leave the poll until then, or the loop would spin on them.
    TimeMark m_acceptResumes;
    bool m_acceptPaused = false;
    std::atomic<uint64_t> m_accepted{0};
    std::atomic<uint64_t> m_mostAccepted{0};
    std::atomic<uint64_t> m_refusals{0};
    std::atomic<std::size_t> m_heldNow{0};
    std::atomic<uint64_t> m_heldAnswered{0};
    std::atomic<uint64_t> m_heldReset{0};
};
