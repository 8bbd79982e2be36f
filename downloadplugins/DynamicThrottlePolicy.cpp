/*
 * Two flows meet here: DebtIncurred handles each write and returns its debt, and
 * ReceiveArrivalTime handles each report and updates the estimates. Sent bursts are queued so that
 * a report can be matched to its send time, and debt for lateness waits in m_pendingDebt until the
 * next write collects it. StartDebt resets the sending side and the estimates, Start the reporting
 * side. Times are intervals since m_startMark.
 */
#include "downloadplugins/DynamicThrottlePolicy.h"

#include <algorithm>
#include <cmath>

// The start mark is read through m_clock, which therefore has to be declared before it.
DynamicThrottlePolicy::DynamicThrottlePolicy(DataReceiver* log, Clock clock)
    : m_clock(std::move(clock)),
      m_startMark(m_clock()),
      m_maximumBandwidth(Bandwidth::BytesPerSecond(UINT64_MAX)),
      m_log(log)
{
}

Bandwidth DynamicThrottlePolicy::TargetBandwidth() const
{
    // Without a report the estimate is only a placeholder, so the maximum alone sets the pace.
    if (m_bytesAcknowledged == 0) return m_maximumBandwidth;
    const Bandwidth share(m_estimatedBandwidth.PerMicrosecond() * m_targetLoad);
    return share < m_maximumBandwidth ? share : m_maximumBandwidth;
}

uint64_t DynamicThrottlePolicy::TargetFullness() const
{
    const double full = (double(m_capacityEstimate) + double(m_largestRecord)) * m_targetLoad;
    // A double this large does not fit the integer, and converting it would be undefined.
    return full >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(full);
}

void DynamicThrottlePolicy::SetMaximumBandwidth(Bandwidth maximum)
{
    // A tenth of 1024 bytes per second, which keeps the divisor in DebtForSentData above zero.
    const Bandwidth floor(LeastPlausibleBandwidth().PerMicrosecond() / 10);
    m_maximumBandwidth = maximum < floor ? floor : maximum;
}

void DynamicThrottlePolicy::SetTargetLoad(double load)
{
    // The lower limit matters because DebtForLateData divides by the load.
    if (!(load >= 0.001)) load = 0.001;  // NaN included
    m_targetLoad = std::min(load, 1.0);
}

void DynamicThrottlePolicy::StartDebt(TimeMark now)
{
    m_sentBursts.Clear();
    m_transitHistory.Clear();
    m_startMark = now;
    m_lastSendTime = TimeInterval();
    // Starts at the bottom because samples can only raise it.
    m_estimatedBandwidth = LeastPlausibleBandwidth();
    m_capacityEstimate = LargestPlausibleCapacity();
    m_pendingDebt = TimeDebt();
    m_largestBurst = 0;
    m_bytesSent = 0;
    // LogStart resets the log's own estimates, so the two changes must be logged after it.
    m_log.LogStart();
    m_log.LogBandwidthChange(m_estimatedBandwidth);
    m_log.LogCapacityChange(m_capacityEstimate);
}

void DynamicThrottlePolicy::Start()
{
    m_largestRecord = 0;
    m_bytesAcknowledged = 0;
    m_latenessBurst = 0;
    m_latenessDebt = TimeDebt();
    m_lastFeedbackTime = TimeInterval();
}

TimeDebt DynamicThrottlePolicy::DebtIncurred(TimeMark when, uint32_t sent, uint32_t offered)
{
    const TimeInterval t = when - m_startMark;
    const DataBurst burst{m_bytesSent, sent, t};
    m_sentBursts.Push(burst);
    m_bytesSent += sent;
    m_largestBurst = std::max<uint64_t>(m_largestBurst, sent);
    m_log.LogSend(burst);
    TimeDebt debt = m_pendingDebt;
    m_pendingDebt = TimeDebt();
    const int64_t bound = m_transitHistory.RoundTripLatencyBound().Microseconds();
    // Compares the last report with the previous send, so it must run before m_lastSendTime is
    // updated. With a bound of 50 ms and a report at 1000 ms, a previous send after 1200 ms counts
    // as stalling.
    if (m_lastFeedbackTime.Microseconds() + 4 * bound < m_lastSendTime.Microseconds()) debt += DebtForStalling();
    m_lastSendTime = t;
    debt += DebtForSentData(sent);
    debt += DebtForUnsentData(sent, offered > sent ? offered - sent : 0);
    // This burst is left out, since it has just been charged as sent data.
    debt += DebtForDataInTransit(InTransit(m_bytesSent - sent));
    return debt;
}

TimeDebt DynamicThrottlePolicy::DebtForSentData(uint64_t bytes) const
{
    const TimeDebt d{bytes / TargetBandwidth(), TimeInterval()};
    m_log.LogSendPenalty(d, bytes);
    return d;
}

TimeDebt DynamicThrottlePolicy::DebtForUnsentData(uint64_t sent, uint64_t unsent) const
{
    // A write as large as the largest burst so far is not penalised, even if more was offered.
    if (unsent == 0 || m_largestBurst == sent) return TimeDebt();
    const Bandwidth r = TargetBandwidth();
    const uint64_t largest = m_largestBurst;
    const TimeInterval whole = largest / r;
    TimeInterval decaying = std::min(largest > sent ? largest - sent : 0, unsent) / r;
    // Largest 10000, sent 2000 and unsent 3000 at one byte per microsecond give 10000 direct and
    // 3000 decaying; as both conditions hold, 1000000 is added to the decaying part.
    if (unsent >= sent && largest >= sent + unsent) decaying += TimeInterval(100 * whole.Microseconds());
    const TimeDebt d{whole, decaying};
    m_log.LogUnsentPenalty(d, unsent);
    return d;
}

TimeInterval DynamicThrottlePolicy::Excess(uint64_t inTransit) const
{
    const uint64_t target = TargetFullness();
    return inTransit > target ? (inTransit - target) / m_estimatedBandwidth : TimeInterval();
}

TimeDebt DynamicThrottlePolicy::DebtForDataInTransit(uint64_t inTransit) const
{
    // Before the first report everything sent would look as if it were in transit.
    if (m_bytesAcknowledged == 0) return TimeDebt();
    const int64_t e = Excess(inTransit).Microseconds();
    const TimeDebt d{TimeInterval(e / 2), TimeInterval(e / 2)};
    m_log.LogInTransitPenalty(d, inTransit);
    return d;
}

TimeDebt DynamicThrottlePolicy::DebtForStalling() const
{
    if (m_bytesAcknowledged == 0) return TimeDebt();
    const TimeDebt d{TimeInterval(Excess(InTransit(m_bytesSent)).Microseconds() / 2), TimeInterval()};
    m_log.LogStallingPenalty(d);
    return d;
}

TimeDebt DynamicThrottlePolicy::DebtForLateData(uint64_t bytes, TimeInterval late) const
{
    int64_t t = (bytes / m_estimatedBandwidth).Microseconds();
    // Prevents a division by zero when few bytes meet a high bandwidth.
    if (t < 1) t = 1;
    const int64_t lateUs = late.Microseconds();
    int64_t k = (lateUs > INT64_MAX / 2 ? INT64_MAX : (lateUs < INT64_MIN / 2 ? INT64_MIN : 2 * lateUs)) / t - 1;
    if (k > 10) k = 10;
    if (k <= 0) return TimeDebt();
    // The penalty grows with the square of k. With t 10000, lateness 15000 and load 0.5, k is 2,
    // the factor 4 and the debt 160000 microseconds. Lateness shorter than t costs nothing.
    const double factor = double(k) / m_targetLoad;
    const TimeDebt d{TimeInterval(), TimeInterval(static_cast<int64_t>(factor * factor * double(t)))};
    m_log.LogLatenessPenalty(d, bytes, late);
    return d;
}

void DynamicThrottlePolicy::ReceiveArrivalTime(uint64_t offset, uint64_t size, TimeInterval arrival)
{
    const TimeInterval tn = m_clock() - m_startMark;
    m_lastFeedbackTime = tn;
    const DataBurst record{offset, size, arrival};
    m_bytesAcknowledged = record.End();
    // An empty record still counts as feedback but gives no sample.
    if (size == 0) return;
    m_largestRecord = std::max(m_largestRecord, size);
    const DataBurst s = m_sentBursts.FindBurstContaining(record);
    m_log.LogReceive(tn, record, s);
    if (s.IsEmpty()) return;
    // Counted from the start of the burst, whose send time is the one known: a burst at 30000 and
    // a record ending at 45000 give 15000.
    const uint64_t n = m_bytesAcknowledged - s.offset;
    const TimeInterval late = m_transitHistory.RecordOutboundTransit(n, TransitTime{s.time, arrival});
    const TimeInterval back = m_transitHistory.RecordInboundTransit(TransitTime{arrival, tn});
    const Bandwidth sample(n, (tn - s.time) - late - back);
    if (sample > m_estimatedBandwidth) {
        m_estimatedBandwidth = sample;
        m_log.LogBandwidthChange(m_estimatedBandwidth);
    }
    const TimeInterval rtt = m_transitHistory.RoundTripLatencyBound();
    m_log.LogLatencyChange(rtt);
    const uint64_t m = m_transitHistory.MinimumTransitBytes();
    // Taking the maximum before subtracting avoids wraparound and keeps the capacity at 552 or
    // more: with m 1000, a product of 50000 gives 49000 and one of 1200 gives 552.
    const uint64_t capacity = std::max(m + 552, m_estimatedBandwidth * rtt) - m;
    if (capacity != m_capacityEstimate) {
        m_capacityEstimate = capacity;
        m_log.LogCapacityChange(m_capacityEstimate);
    }
    // Each record of a burst replaces the burst's lateness debt. Only a record of another burst
    // moves the last value to the pending debt, so a burst is charged once, not per record.
    if (m_latenessBurst != s.offset) {
        m_pendingDebt += m_latenessDebt;
        m_latenessBurst = s.offset;
    }
    m_latenessDebt = DebtForLateData(n, late);
}
