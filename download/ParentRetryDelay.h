#pragma once

// When to ask the parent again for what waits because the parent could not be reached (refused, timed out, no
// answer): not after the retry interval, which is meant for what the parent answered, but on a short delay that
// grows while the parent stays away (1 s, 2 s, 4 s, 8 s, then every 15 s), so that a parent back after an
// outage is asked within 15 s and a parent down for hours costs one request in 15 s. An answer of the parent
// (to any road) makes the next ask due at once and the delay short again.

#include "text/time/Instant.h"

class ParentRetryDelay {
public:
    static constexpr int64_t cFirstMicroseconds = 1000000;
    static constexpr int64_t cLongestMicroseconds = 15000000;

    // An ask failed without an answer at now: the next one waits the delay, which then grows.
    void NoAnswer(Instant now);
    // An ask goes now: no other before the delay has passed, should its outcome never come.
    void Asked(Instant now);
    // The parent answered: the next ask is due at once, after the shortest delay again if it fails.
    void Answered();
    // A clock set back counts as the delay passed.
    bool Due(Instant now) const;
    TimeInterval Delay() const { return TimeInterval(m_delay); }

private:
    int64_t m_delay = cFirstMicroseconds;
    bool m_waiting = false;
    Instant m_next;
};
