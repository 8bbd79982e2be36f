/*
 * Keeps running totals for a transfer and turns them into text for the output. LogStart has to
 * come first, as it starts the output and resets the totals; LogSend then decides when a summary
 * is due, and LogEnd closes the output. Penalties add up between summaries and are cleared after
 * each, while the byte counts run for the whole transfer. Each public method returns at once when
 * there is no output.
 */
#include "downloadplugins/DynamicThrottleLog.h"

namespace {

// Both limits are in microseconds.
constexpr int64_t cSummaryEvery = 5000000;
constexpr int64_t cLoggedPenalty = 1000000;

std::string Signed(int64_t v) { return std::to_string(v); }
std::string Unsigned(uint64_t v) { return std::to_string(v); }

// The decaying part is left out when zero. Otherwise 1500 and 200 give "1500 +200", and 1500 and
// -200 give "1500 -200", where the number brings its own sign.
std::string DebtText(const TimeDebt& d)
{
    std::string out = Signed(d.direct.Microseconds());
    const int64_t decaying = d.decaying.Microseconds();
    if (decaying > 0) out += " +" + Signed(decaying);
    if (decaying < 0) out += " " + Signed(decaying);
    return out;
}

// Positive and negative decaying debt are summed apart so that they do not cancel out in the log.
// A negative sum forces both to be shown, as in "10 +0 -5"; a positive one alone gives "10 +5".
std::string TotalText(const AccumulatedTimeDebt& d)
{
    std::string out = Signed(d.direct.Microseconds());
    if (d.negative.Microseconds() != 0)
        out += " +" + Signed(d.positive.Microseconds()) + " " + Signed(d.negative.Microseconds());
    else if (d.positive.Microseconds() != 0)
        out += " +" + Signed(d.positive.Microseconds());
    return out;
}

bool Logged(TimeInterval t) { return t.Microseconds() >= cLoggedPenalty || t.Microseconds() <= -cLoggedPenalty; }

}  // namespace

// Does not test the output itself, so callers must have done so.
void DynamicThrottleLog::Write(const std::string& text) const
{
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    m_output->Receive(ConstData(b, b + text.size()));
}

void DynamicThrottleLog::LogStart()
{
    if (m_output == nullptr) return;
    m_output->Start();
    Write("\n---Transfer started---\n");
    m_lastSummaryTime = TimeInterval();
    m_lastSummaryOffset = 0;
    // A nonzero start value, because LogSummary divides by the bandwidth even if no estimate has
    // been logged yet.
    m_bandwidth = Bandwidth::BytesPerSecond(1);
    m_capacity = 0;
    m_latency = TimeInterval();
    m_sending = m_notSending = m_fullness = m_lateness = m_stalling = AccumulatedTimeDebt();
    m_bytesSent = 0;
    m_bytesAcknowledged = 0;
}

void DynamicThrottleLog::LogSend(const DataBurst& burst)
{
    if (m_output == nullptr) return;
    m_bytesSent += burst.size;
    // Only a burst triggers a summary, so an idle transfer writes none. After one at 5.2 s the
    // next comes with the first burst at 10.2 s or later.
    if (burst.time.Microseconds() >= m_lastSummaryTime.Microseconds() + cSummaryEvery) {
        LogSummary(burst.time, burst.offset);
        // Must follow the summary, which reads the values reset here.
        ClearSummary(burst.time, burst.offset);
    }
}

void DynamicThrottleLog::LogReceive(TimeInterval, const DataBurst& record, const DataBurst&)
{
    if (m_output == nullptr) return;
    m_bytesAcknowledged += record.size;
}

// Estimates are only remembered; they appear in the next summary.
void DynamicThrottleLog::LogBandwidthChange(Bandwidth bandwidth)
{
    if (m_output != nullptr) m_bandwidth = bandwidth;
}

void DynamicThrottleLog::LogCapacityChange(uint64_t capacity)
{
    if (m_output != nullptr) m_capacity = capacity;
}

void DynamicThrottleLog::LogLatencyChange(TimeInterval latency)
{
    if (m_output != nullptr) m_latency = latency;
}

// Either part reaching the limit, in either direction, is enough for a line. Callers add the debt
// to their total first, so penalties too small for a line still show in the summary.
void DynamicThrottleLog::PenaltyLine(const TimeDebt& d, const std::string& tail) const
{
    if (!Logged(d.direct) && !Logged(d.decaying)) return;
    Write("\t\t\t\t\tpenalty ");
    Write(DebtText(d));
    Write(tail);
}

void DynamicThrottleLog::LogSendPenalty(const TimeDebt& d, uint64_t bytes)
{
    if (m_output == nullptr) return;
    m_sending += d;
    PenaltyLine(d, " for " + Unsigned(bytes) + " sent\n");
}

void DynamicThrottleLog::LogUnsentPenalty(const TimeDebt& d, uint64_t bytes)
{
    if (m_output == nullptr) return;
    m_notSending += d;
    PenaltyLine(d, " for " + Unsigned(bytes) + " left unsent\n");
}

void DynamicThrottleLog::LogInTransitPenalty(const TimeDebt& d, uint64_t bytes)
{
    if (m_output == nullptr) return;
    m_fullness += d;
    PenaltyLine(d, " for " + Unsigned(bytes) + " still in transit\n");
}

void DynamicThrottleLog::LogLatenessPenalty(const TimeDebt& d, uint64_t bytes, TimeInterval lateness)
{
    if (m_output == nullptr) return;
    m_lateness += d;
    PenaltyLine(d, " for " + Unsigned(bytes) + " late by " + Signed(lateness.Microseconds()) + "\n");
}

void DynamicThrottleLog::LogStallingPenalty(const TimeDebt& d)
{
    if (m_output == nullptr) return;
    m_stalling += d;
    PenaltyLine(d, " for stalling\n");
}

void DynamicThrottleLog::LogSummary(TimeInterval now, uint64_t offset) const
{
    if (m_output == nullptr) return;
    // The rate covers only the time since the last summary: 10000000 bytes in 5000000 microseconds
    // give 2000000 Bps. The offset must not be below the previous one, as the subtraction is
    // unsigned.
    const Bandwidth rate(offset - m_lastSummaryOffset, now - m_lastSummaryTime);
    const double share = m_bandwidth.PerMicrosecond() == 0.0 ? 0.0 : rate.PerMicrosecond() / m_bandwidth.PerMicrosecond() * 100.0;
    // The fraction is cut off, and a share that is not above zero becomes 0 before the conversion
    // to unsigned.
    const uint64_t percentage = share > 0.0 ? static_cast<uint64_t>(share) : 0;
    // A peer can report more than was counted as sent; the unsigned difference would then wrap
    // around.
    const uint64_t outstanding = m_bytesSent > m_bytesAcknowledged ? m_bytesSent - m_bytesAcknowledged : 0;
    Write(Signed(now.Microseconds()));
    Write("\n\tOutput rate: ");
    Write(Unsigned(rate.WholeBytesPerSecond()));
    Write(" Bps (");
    Write(Unsigned(percentage));
    Write("%)");
    Write("\n\tBytes outstanding: ");
    Write(Unsigned(outstanding));
    Write(" (");
    // The time the outstanding bytes would take at the estimated bandwidth.
    Write(Signed((outstanding / m_bandwidth).Microseconds()));
    Write(" microseconds)");
    Write("\n\tBandwidth estimate: ");
    Write(Unsigned(m_bandwidth.WholeBytesPerSecond()));
    Write(" Bps");
    Write("\n\tLatency estimate:   ");
    Write(Signed(m_latency.Microseconds()));
    Write(" microseconds");
    Write("\n\tCapacity estimate:  ");
    Write(Unsigned(m_capacity));
    Write(" bytes");
    Write("\n\tPenalty for sending:     ");
    Write(TotalText(m_sending));
    Write("\n\t            not sending: ");
    Write(TotalText(m_notSending));
    Write("\n\t            fullness:    ");
    Write(TotalText(m_fullness));
    Write("\n\t            stalling:    ");
    Write(TotalText(m_stalling));
    Write("\n\t            lateness:    ");
    Write(TotalText(m_lateness));
    Write("\n");
}

void DynamicThrottleLog::ClearSummary(TimeInterval now, uint64_t offset)
{
    if (m_output == nullptr) return;
    m_lastSummaryTime = now;
    m_lastSummaryOffset = offset;
    m_sending = m_notSending = m_fullness = m_lateness = m_stalling = AccumulatedTimeDebt();
}

void DynamicThrottleLog::LogEnd()
{
    if (m_output == nullptr) return;
    Write("\n---Transfer ended.  ");
    // Whole units of 1048576 bytes, rounded down: 3000000 bytes print as 2.
    Write(Unsigned(m_bytesSent / 1048576));
    Write(" megabytes sent.---\n");
    m_output->ReceiveEnd();
}
