/*
 * RecordBurst drives the account: it credits the time since the last burst, adds the policy's
 * charge, and turns the balance into the time and size that TimeForBurst and SizeOfBurst report.
 * StartThrottle must come first, because it sets the burst size and the time from which the first
 * credit counts.
 */
#include "downloadplugins/TimeDebtDataThrottle.h"

#include <algorithm>
#include <cmath>

// The ceiling keeps decaying debt from stretching a wait to more than factor times the direct
// debt. With factor 10 and a half-life of 15 s it is 0.9 * 15 s / ln 2, about 19.5 s.
TimeDebtDataThrottle::TimeDebtDataThrottle(double factor, TimeInterval halfLife, Range<unsigned> burstSizes,
                                           Range<TimeInterval> burstIntervals)
    : m_decayRate(-std::log(2.0) / double(halfLife.Microseconds())),
      m_decayingCeiling(static_cast<int64_t>((1.0 - 1.0 / factor) / (std::log(2.0) / double(halfLife.Microseconds())))),
      m_burstSizes(burstSizes),
      m_burstIntervals(burstIntervals)
{
}

void TimeDebtDataThrottle::StartThrottle(TimeMark now)
{
    m_debt = TimeDebt();
    m_burstSize = m_burstSizes.begin;
    m_lastBurstTime = now;
    m_largestWrite = 0;
    m_shortWrites = 0;
    m_fastBursts = 0;
    m_nextBurstTime = m_lastBurstTime;
    m_nextBurstSize = m_burstSize;
    if (m_policy != nullptr) m_policy->StartDebt(now);
}

void TimeDebtDataThrottle::StopThrottle()
{
    if (m_policy != nullptr) m_policy->EndDebt();
}

void TimeDebtDataThrottle::AddDebt(const TimeDebt& d)
{
    m_debt += d;
    // Time beyond the direct debt pays the decaying part: 20 ms direct less 50 ms elapsed leaves 0
    // and takes 30 ms off decaying. What is left after that is dropped, so idle time is not saved
    // up.
    if (m_debt.direct.Microseconds() < 0) {
        m_debt.decaying += m_debt.direct;
        m_debt.direct = TimeInterval();
    }
    if (m_burstIntervals.end < m_debt.direct) m_debt.direct = m_burstIntervals.end;
    if (m_decayingCeiling < m_debt.decaying) m_debt.decaying = m_decayingCeiling;
    if (m_debt.decaying.Microseconds() < 0) m_debt.decaying = TimeInterval();
}

TimeInterval TimeDebtDataThrottle::DebtPayment() const
{
    const double d = double(m_debt.direct.Microseconds());
    if (!m_dynamic) return m_debt.direct;
    const double s = double(m_debt.decaying.Microseconds());
    double x = d;
    double y = d;
    // Solves x = d + s * (1 - exp(rate * x)) by iteration from x = d, stopping once a step gains
    // less than 10 microseconds.
    for (;;) {
        y = (d + s) - s * std::exp(m_decayRate * x);
        if (y - x < 10.0) break;
        x = y;
    }
    return TimeInterval(static_cast<int64_t>(std::min(y, d + s)));
}

void TimeDebtDataThrottle::IncreaseBurstSize()
{
    // Widened to 64 bits so that the doubling cannot wrap before the comparison.
    if (uint64_t(m_burstSize) * 2 <= m_burstSizes.end) m_burstSize *= 2;
}

void TimeDebtDataThrottle::DecreaseBurstSize()
{
    if (m_burstSize / 2 >= m_burstSizes.begin) m_burstSize /= 2;
}

void TimeDebtDataThrottle::RecordBurst(TimeMark when, uint32_t written, uint32_t offered)
{
    // Elapsed time is credited before the new charge; the other way round, idle time would pay for
    // the burst just written.
    AddDebt(TimeDebt{m_lastBurstTime - when, TimeInterval()});
    m_lastBurstTime = when;
    if (m_policy != nullptr)
        AddDebt(m_policy->DebtIncurred(when, written, offered));
    else
        AddDebt(TimeDebtPolicy().DebtIncurred(when, written, offered));
    const TimeInterval pay = DebtPayment();

    if (written > m_largestWrite) {
        m_largestWrite = written;
        m_shortWrites = 0;
    }
    if (written < m_nextBurstSize && written == m_largestWrite && ++m_shortWrites >= cAdaptAfter) {
        DecreaseBurstSize();
        // Growth stops at the size the socket accepted; StartThrottle does not raise this limit
        // again.
        m_burstSizes.end = m_burstSize;
        m_shortWrites = 0;
    }
    if (pay < m_burstIntervals.begin && written == m_burstSize && ++m_fastBursts >= cAdaptAfter) {
        IncreaseBurstSize();
        m_fastBursts = 0;
    }
    // The unwritten rest becomes the next burst: 3000 of 8192 bytes written leaves 5192.
    if (written < m_nextBurstSize) {
        m_nextBurstSize -= written;
        m_nextBurstTime = when + std::max(m_burstIntervals.begin, pay);
        return;
    }
    m_nextBurstSize = m_burstSize;
    TimeInterval wait = pay;
    // The minimum rate shortens the wait: 10,000 bytes at 50,000 bytes per second wait 0.2 s even
    // if the debt asks for 1 s.
    if (written < m_minimumBandwidth * pay) wait = uint64_t(written) / m_minimumBandwidth;
    m_nextBurstTime = when + wait;
}
