#include "http/server/plugin/PlugInThreadShare.h"

#include <algorithm>

#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/plugin/ChildRelayAddresses.h"
#include "logging/LogManager.h"

namespace {

void Critical(const std::string& line)
{
    if (HTTPServerLogger::s_logger) HTTPServerLogger::s_logger->Critical(HTTPText::Ref(line));
}

// The address as a map key: its family and its 16 bytes (an IPv4 address in the last four), its zone.
std::string AddressKey(const IPAddressUnified& address)
{
    std::string key(1, address.isIPV6() ? '6' : '4');
    key.append(reinterpret_cast<const char*>(address.Bytes()), 16);
    const ConstData zone = address.Zone();
    key.append(zone.Chars(), zone.Length());
    return key;
}

std::string ServiceText(const UStringRef<UTF8>& service)
{
    return "the internal '" + HTTPText::Std(service) + "' service";
}

}  // namespace

uint32_t PlugInThreadShare::ThreadsPerAddress(uint32_t threadLimit, uint32_t sharePercent)
{
    if (sharePercent == 0 || sharePercent >= 100) return threadLimit;
    const uint64_t share = (uint64_t(threadLimit) * sharePercent + 99) / 100;
    return static_cast<uint32_t>(std::max<uint64_t>(share, cMinThreadsPerAddress));
}

uint32_t PlugInThreadShare::ReserveThreads(uint32_t threadLimit)
{
    return static_cast<uint32_t>((uint64_t(threadLimit) * cReservePercent + 99) / 100);
}

bool PlugInThreadShare::AdmitUnderLimit(State& state, uint32_t limit, const UStringRef<UTF8>& service)
{
    if (state.total >= limit) {
        ++state.limitRefusals;
        if (IsLogging(U8("critical")))
            Critical("Server could be busy. The HTTP threads limit of " + std::to_string(limit) + " for " +
                     ServiceText(service) + " has been reached. ");
        return false;
    }
    ++state.total;
    return true;
}

bool PlugInThreadShare::TryAdmit(uint32_t limit, const UStringRef<UTF8>& service)
{
    ExclusivePointer<State> state = m_state.Acquire();
    return AdmitUnderLimit(*state, limit, service);
}

void PlugInThreadShare::Release()
{
    ExclusivePointer<State> state = m_state.Acquire();
    if (state->total > 0) --state->total;
}

bool PlugInThreadShare::TryAdmit(const IPAddressUnified& client, const Terms& terms, const UStringRef<UTF8>& service,
                                 TimeMark now)
{
    const std::string key = AddressKey(client);
    // Whether the address is a child relay's is asked only of an address at its share, and without the lock:
    // the registration list has a lock of its own, taken on request threads that give admissions back.
    bool asked = false, childRelay = false;
    for (;;) {
        {
            ExclusivePointer<State> state = m_state.Acquire();
            const auto found = state->byAddress.find(key);
            const uint32_t held = found == state->byAddress.end() ? 0 : found->second.threads;
            const bool pastShare = held != 0 && terms.perAddress < terms.limit && held >= terms.perAddress;
            if (state->total >= terms.limit) {
                if (!pastShare) MarkWaiting(*state, key, now);
                return AdmitUnderLimit(*state, terms.limit, service);
            }
            if (!pastShare || asked || !terms.childRelays) {
                if (pastShare &&
                    !AdmitPastShare(*state, key, found->second, client, terms, childRelay, service, now))
                    return false;
                ++state->total;
                ++state->byAddress[key].threads;
                ClearWaiting(*state, key);
                return true;
            }
        }
        asked = true;
        childRelay = terms.childRelays->IsChildRelay(client);
    }
}

bool PlugInThreadShare::AdmitPastShare(State& state, const std::string& key, AddressCount& count,
                                       const IPAddressUnified& client, const Terms& terms, bool childRelay,
                                       const UStringRef<UTF8>& service, TimeMark now)
{
    const uint32_t held = count.threads;
    const uint32_t reserve = ReserveThreads(terms.limit);
    const uint32_t freeNow = terms.limit - state.total;
    const bool othersWait = AnotherWaits(state, key, now);
    const bool keepsReserve = freeNow - 1 >= reserve;
    if (childRelay ? !othersWait || keepsReserve : !othersWait && keepsReserve) {
        ++state.admittedPastShare;
        return true;
    }
    ++state.shareRefusals;
    // A client refused request after request would write a line for each: one for the streak.
    if (!count.refusalLogged && IsLogging(U8("critical"))) {
        const std::string holds = HTTPText::AddressText(client) + " holds " + std::to_string(held) + " of the " +
                                  std::to_string(terms.limit) + " HTTP threads of " + ServiceText(service);
        if (childRelay)
            Critical("Server could be busy. The child relay " + holds + "; the last " + std::to_string(reserve) +
                     " are kept for other clients while one waits. ");
        else if (othersWait)
            Critical("Server could be busy. The client " + holds + ", past its share of " +
                     std::to_string(terms.perAddress) + " while another client waits. ");
        else
            Critical("Server could be busy. The client " + holds + ", past its share of " +
                     std::to_string(terms.perAddress) + " with " + std::to_string(freeNow) + " free and " +
                     std::to_string(reserve) + " kept for other clients. ");
    }
    count.refusalLogged = true;
    return false;
}

void PlugInThreadShare::Release(const IPAddressUnified& client)
{
    ExclusivePointer<State> state = m_state.Acquire();
    if (state->total > 0) --state->total;
    const auto found = state->byAddress.find(AddressKey(client));
    if (found == state->byAddress.end()) return;
    if (found->second.threads <= 1)
        state->byAddress.erase(found);
    else
        --found->second.threads;
}

uint32_t PlugInThreadShare::Running(const IPAddressUnified& client) const
{
    ExclusivePointer<const State> state = m_state.Acquire();
    const auto found = state->byAddress.find(AddressKey(client));
    return found == state->byAddress.end() ? 0 : found->second.threads;
}

void PlugInThreadShare::MarkWaiting(State& state, const std::string& key, TimeMark now)
{
    if (!(state.waiting[0].set && state.waiting[0].key == key)) {
        if (state.waiting[1].set && state.waiting[1].key == key)
            std::swap(state.waiting[0], state.waiting[1]);
        else
            state.waiting[1] = std::move(state.waiting[0]);
    }
    state.waiting[0].key = key;
    state.waiting[0].since = now;
    state.waiting[0].set = true;
}

void PlugInThreadShare::ClearWaiting(State& state, const std::string& key)
{
    for (Waiter& waiter : state.waiting)
        if (waiter.set && waiter.key == key) waiter = Waiter();
}

bool PlugInThreadShare::AnotherWaits(const State& state, const std::string& key, TimeMark now)
{
    for (const Waiter& waiter : state.waiting)
        if (waiter.set && waiter.key != key && (now - waiter.since).Microseconds() < cWaitingWindowMicroseconds)
            return true;
    return false;
}
