#pragma once
// The log line of a failure that may repeat for as long as a peer stays down: the first one is said at once,
// the same one again at most once a period, with how many were held back since, so that a parent down for
// days leaves a few lines an hour rather than one for each attempt. A different failure is said at once.
// Failures are told apart by a key of the caller's (a libcurl code, a status, the URL): the texts of one
// failure may differ in details such as the milliseconds a connect took.

#include <string>

#include "text/time/Instant.h"

class RepeatedFailureLine {
public:
    explicit RepeatedFailureLine(TimeInterval period) : m_period(period) {}

    // The line to log now for this failure, or empty when it is held back.
    std::string Line(const std::string& key, const std::string& text, Instant now);
    // After a success: the next failure is said at once.
    void Reset() { m_said = false; }

private:
    TimeInterval m_period;
    bool m_said = false;
    std::string m_last;
    Instant m_lastSaid;
    unsigned m_heldBack = 0;
};
