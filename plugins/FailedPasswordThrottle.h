#pragma once

// Failed password checks per peer address. After cMaxFailures failures within cWindow, checks from that address
// are refused unchecked (and not counted) until its oldest failure leaves the window, so a password cannot be
// guessed at line speed; others' checks go on, so no one can lock the real user out. Monotonic time; at most
// cMaxPeers addresses are remembered (the stalest goes first).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "core/IPAddressUnified.h"
#include "text/time/TimeMark.h"

class FailedPasswordThrottle {
public:
    static constexpr uint32_t cMaxFailures = 10;
    static constexpr int64_t cWindowMicroseconds = 60 * 1000000LL;
    static constexpr size_t cMaxPeers = 4096;

    bool Allows(const IPAddressUnified& peer, TimeMark now);
    void RecordFailure(const IPAddressUnified& peer, TimeMark now);

private:
    void Forget(std::deque<TimeMark>& failures, TimeMark now) const;

    std::mutex m_mutex;
    std::map<IPAddressUnified, std::deque<TimeMark>> m_failures;
};
