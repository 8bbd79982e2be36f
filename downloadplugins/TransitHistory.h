#pragma once

// The best transit times seen on a paced transfer, overall and per prefix length of a burst. The two ends'
// clocks are unrelated, so only differences of transits mean anything; a small allowance lets an old
// minimum age out as the clocks drift apart.

#include <cstdint>
#include <vector>

#include "text/time/TimeInterval.h"

struct TransitTime {
    TimeInterval from;
    TimeInterval to;

    bool IsZero() const { return from.Microseconds() == 0 && to.Microseconds() == 0; }
    TimeInterval Transit() const { return to - from; }
};

inline TimeInterval operator-(const TransitTime& a, const TransitTime& b) { return a.Transit() - b.Transit(); }

class TransitHistory {
public:
    static constexpr int64_t cNoBound = 3600000000LL;  // one hour

    explicit TransitHistory(uint64_t bucketWidth);

    // The lateness of this prefix against the best transit for its length.
    TimeInterval RecordOutboundTransit(uint64_t prefix, const TransitTime& transit);
    // The excess of this report's return over the best return.
    TimeInterval RecordInboundTransit(const TransitTime& transit);
    TimeInterval RoundTripLatencyBound() const;
    uint64_t MinimumTransitBytes() const { return m_minimumTransitBytes; }
    void Clear();

    static bool Improves(const TransitTime& t, const TransitTime& held);

private:
    uint64_t m_bucketWidth;
    TransitTime m_minimumInbound;
    TransitTime m_minimumOutbound;
    uint64_t m_minimumTransitBytes = 0;
    uint64_t m_largestPartialPrefix = 0;
    TransitTime m_largestPartialTransit;
    std::vector<TransitTime> m_buckets;
};
