#pragma once

// PlugInThreadShare: how many of one plug-in's request threads run, in all and for each client address, and
// the rule that admits a request against them (HTTPPlugIn::ProcessRequest asks it on the server thread; the
// admission is given back from the request's thread).
//
// The rule, for a request from an address that holds n threads, S its share (ThreadsPerAddress) and R the
// reserve (ReserveThreads) of a plug-in with limit L:
//   - no thread free: refused (the limit's line). Refused while it held fewer than S, the address is waiting
//     for cWaitingWindow, or until it is admitted again.
//   - n below S: admitted.
//   - n at S or past it, a client: admitted only while the road is uncontended, that is while no other
//     address is waiting and at least R threads stay free after it. One address (the clients behind one
//     address translator) may use what nobody else asks for; it gives way when others come: they find the
//     reserve free, and once one of them is refused the big address gets no thread past its share until the
//     others are served.
//   - an address of a child relay (ChildRelayAddresses): held to no one client's share, since it forwards for
//     every computer under it; only while another address waits does it leave the last R threads free.
// A share refusal writes one "critical" line for the address's streak (until it holds none again).

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/IPAddressUnified.h"
#include "core/MutexGuarded.h"
#include "text/time/TimeMark.h"
#include "text/UStringRef.h"

class ChildRelayAddresses;

class PlugInThreadShare {
public:
    // The fewest threads of a plug-in one address may hold, whatever its share: a plug-in with few threads
    // is not closed to the clients behind one address translator.
    static constexpr uint32_t cMinThreadsPerAddress = 8;
    // The part of a plug-in's threads, in whole percent, that one address past its share leaves free.
    static constexpr uint32_t cReservePercent = 20;
    // How long an address refused within its share counts as waiting (unless admitted before).
    static constexpr int64_t cWaitingWindowMicroseconds = 10 * 1000000LL;

    // What a request is admitted against.
    struct Terms {
        uint32_t limit = 0;       // the plug-in's thread limit
        uint32_t perAddress = 0;  // one client address's share of it (limit or more: no share)
        ChildRelayAddresses* childRelays = nullptr;  // null: no address is a child relay's
    };

    PlugInThreadShare() = default;
    PlugInThreadShare(const PlugInThreadShare&) = delete;
    PlugInThreadShare& operator=(const PlugInThreadShare&) = delete;

    // The most threads of a plug-in with that limit one address may hold while the road is contended, for a
    // share in whole percent (0 or 100 and above: the whole limit).
    static uint32_t ThreadsPerAddress(uint32_t threadLimit, uint32_t sharePercent);
    // The threads an address past its share leaves free: cReservePercent of the limit, rounded up.
    static uint32_t ReserveThreads(uint32_t threadLimit);

    // Admits a request of the address, or refuses it with a "critical" line naming the service. The admission
    // is given back with Release and the same address.
    bool TryAdmit(const IPAddressUnified& client, const Terms& terms, const UStringRef<UTF8>& service,
                  TimeMark now = TimeMark::Now());
    void Release(const IPAddressUnified& client);
    // Against the limit alone, counted under no address.
    bool TryAdmit(uint32_t limit, const UStringRef<UTF8>& service);
    void Release();

    uint32_t Running() const { return m_state.Acquire()->total; }
    uint32_t Running(const IPAddressUnified& client) const;
    // Refusals so far, by cause: no thread free; an address past its share (or a child relay at the reserve)
    // while the road was contended.
    uint64_t LimitRefusals() const { return m_state.Acquire()->limitRefusals; }
    uint64_t ShareRefusals() const { return m_state.Acquire()->shareRefusals; }
    // Admissions of an address past its share (a child relay's included) on an uncontended road.
    uint64_t AdmissionsPastShare() const { return m_state.Acquire()->admittedPastShare; }

private:
    struct AddressCount {
        uint32_t threads = 0;
        // A share refusal for this address was logged since it last held none.
        bool refusalLogged = false;
    };
    // An address refused while it held fewer than its share, and when.
    struct Waiter {
        std::string key;
        TimeMark since;
        bool set = false;
    };
    struct State {
        uint32_t total = 0;
        // Only the addresses holding threads: an entry goes with its last thread.
        std::unordered_map<std::string, AddressCount> byAddress;
        // The two addresses refused last while within their share, the latest first: whether any address but
        // the asking one is waiting needs no more.
        Waiter waiting[2];
        uint64_t limitRefusals = 0;
        uint64_t shareRefusals = 0;
        uint64_t admittedPastShare = 0;
    };

    static void MarkWaiting(State& state, const std::string& key, TimeMark now);
    static void ClearWaiting(State& state, const std::string& key);
    static bool AnotherWaits(const State& state, const std::string& key, TimeMark now);
    bool AdmitUnderLimit(State& state, uint32_t limit, const UStringRef<UTF8>& service);
    // With a thread free, for an address at its share or past it.
    bool AdmitPastShare(State& state, const std::string& key, AddressCount& count, const IPAddressUnified& client,
                        const Terms& terms, bool childRelay, const UStringRef<UTF8>& service, TimeMark now);

    MutexGuarded<State> m_state;
};
