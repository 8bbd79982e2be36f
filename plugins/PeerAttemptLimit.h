#pragma once

// Attempts per peer address in a sliding window: failed password checks of the certificate-update plug-in,
// login posts of the diagnostics pages. After cMaxAttempts within the window, attempts from that address are
// refused unchecked (and not counted) until its oldest one leaves the window, so a password cannot be guessed at
// line speed; other addresses go on, so no one can lock the real user out. Monotonic time; at most cMaxPeers
// addresses are remembered (the stalest goes first).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "core/IPAddressUnified.h"
#include "text/time/TimeMark.h"

class PeerAttemptLimit {
public:
    static constexpr uint32_t cMaxAttempts = 10;
    static constexpr int64_t cWindowMicroseconds = 60 * 1000000LL;
    static constexpr size_t cMaxPeers = 4096;

    bool Allows(const IPAddressUnified& peer, TimeMark now);
    void Record(const IPAddressUnified& peer, TimeMark now);
    // Allows, and the attempt recorded when allowed.
    bool Admit(const IPAddressUnified& peer, TimeMark now);

private:
    void Forget(std::deque<TimeMark>& attempts, TimeMark now) const;
    // The caller holds the mutex.
    bool AllowsLocked(const IPAddressUnified& peer, TimeMark now);
    void RecordLocked(const IPAddressUnified& peer, TimeMark now);

    std::mutex m_mutex;
    std::map<IPAddressUnified, std::deque<TimeMark>> m_attempts;
};
