/*
 * Each recorded transit first updates the minima and is then measured against them, so a new best
 * counts as not late.
 */
#include "downloadplugins/TransitHistory.h"

// A width of zero would divide by zero in RecordOutboundTransit.
TransitHistory::TransitHistory(uint64_t bucketWidth) : m_bucketWidth(bucketWidth == 0 ? 1 : bucketWidth)
{
    m_buckets.reserve(128);
}

bool TransitHistory::Improves(const TransitTime& t, const TransitTime& held)
{
    if (held.IsZero()) return true;
    if (t.IsZero()) return false;
    // The allowance is a thousandth of the time between the two: a transit 10 s newer replaces the
    // held one even if up to 10 ms slower.
    return (held - t).Microseconds() >= (held.to - t.to).Microseconds() / 1000;
}

TimeInterval TransitHistory::RecordInboundTransit(const TransitTime& transit)
{
    if (Improves(transit, m_minimumInbound)) m_minimumInbound = transit;
    return transit - m_minimumInbound;
}

TimeInterval TransitHistory::RecordOutboundTransit(uint64_t prefix, const TransitTime& transit)
{
    const uint64_t q = prefix / m_bucketWidth;
    const uint64_t r = prefix % m_bucketWidth;
    if (q >= m_buckets.size()) m_buckets.resize(q + 1);
    if (r != 0 && m_largestPartialPrefix < prefix) {
        m_largestPartialPrefix = prefix;
        m_largestPartialTransit = transit;
    }
    if (Improves(transit, m_minimumOutbound)) {
        m_minimumOutbound = transit;
        m_minimumTransitBytes = prefix;
    }
    // Bytes up to a prefix include all shorter prefixes, so a good transit also improves the lower
    // buckets. With width 1000, prefix 2500 tries buckets 2, 1 and 0 and stops at the first it
    // does not improve.
    for (uint64_t i = q + 1; i-- > 0;) {
        if (!Improves(transit, m_buckets[i])) break;
        m_buckets[i] = transit;
    }
    if (prefix >= m_largestPartialPrefix && Improves(transit, m_largestPartialTransit))
        m_largestPartialTransit = transit;

    if (r == 0) return transit - m_buckets[q];
    TimeInterval late;
    // Prefix 2500 is compared with bucket 3 once a partial prefix of 3000 or more was seen,
    // otherwise with the largest partial one.
    if (q + 1 < m_buckets.size() && (q + 1) * m_bucketWidth <= m_largestPartialPrefix)
        late = transit - m_buckets[q + 1];
    else
        late = transit - m_largestPartialTransit;
    return late.Microseconds() < 0 ? TimeInterval() : late;
}

TimeInterval TransitHistory::RoundTripLatencyBound() const
{
    if (m_minimumOutbound.IsZero() || m_minimumInbound.IsZero()) return TimeInterval(cNoBound);
    // The clock offset cancels in the sum: 5030 ms out and -4980 ms back give 50 ms.
    const int64_t bound = (m_minimumInbound.Transit() + m_minimumOutbound.Transit()).Microseconds();
    return TimeInterval(bound < 1 ? 1 : bound);
}

void TransitHistory::Clear()
{
    m_minimumInbound = TransitTime();
    m_minimumOutbound = TransitTime();
    m_minimumTransitBytes = 0;
    m_largestPartialPrefix = 0;
    m_largestPartialTransit = TransitTime();
    m_buckets.clear();
}
