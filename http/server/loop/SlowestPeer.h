#pragma once

// SlowestPeer: the choice of the connection to end for a newcomer among those of one address (an answer being
// written, a body being read): of those offered that began at least minAge ago, the one whose peer has moved the
// fewest bytes per second since it began. Bytes over age are compared without dividing.

#include <cstdint>

#include "text/time/TimeMark.h"

template <class Candidate>
class SlowestPeer {
public:
    SlowestPeer(TimeMark now, TimeInterval minAge) : m_now(now), m_minAge(minAge.Microseconds()) {}

    void Offer(const Candidate& candidate, TimeMark started, uint64_t bytes)
    {
        const int64_t age = (m_now - started).Microseconds();
        if (age < m_minAge || age <= 0) return;
        const uint64_t a = static_cast<uint64_t>(age);
        if (m_found && static_cast<unsigned __int128>(bytes) * m_age >= static_cast<unsigned __int128>(m_bytes) * a)
            return;
        m_found = true;
        m_slowest = candidate;
        m_bytes = bytes;
        m_age = a;
    }

    bool Found() const { return m_found; }
    const Candidate& Slowest() const { return m_slowest; }
    // What the slowest has moved.
    uint64_t Bytes() const { return m_bytes; }

private:
    const TimeMark m_now;
    const int64_t m_minAge;
    bool m_found = false;
    Candidate m_slowest{};
    uint64_t m_bytes = 0;
    uint64_t m_age = 1;
};
