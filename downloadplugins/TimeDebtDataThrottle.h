#pragma once

// Paces a writer by an account of time debt: a policy charges each burst, elapsed time pays it, and the next
// burst may go once the debt is paid. The burst size adapts: halved (and capped) when the socket keeps
// taking less than offered, doubled when full bursts keep costing less than the minimum interval.

#include <cstdint>

#include "core/Range.h"
#include "downloadplugins/Bandwidth.h"
#include "downloadplugins/TimeDebt.h"
#include "text/time/TimeMark.h"

class DataThrottle {
public:
    virtual ~DataThrottle() = default;
    virtual void StartThrottle(TimeMark) {}
    virtual TimeMark TimeForBurst() const = 0;
    virtual uint32_t SizeOfBurst() const = 0;
    virtual void RecordBurst(TimeMark, uint32_t, uint32_t) {}
    virtual void StopThrottle() {}
};

class TimeDebtPolicy {
public:
    virtual ~TimeDebtPolicy() = default;
    virtual void StartDebt(TimeMark) {}
    virtual TimeDebt DebtIncurred(TimeMark, uint32_t, uint32_t) { return TimeDebt{TimeInterval(20000), TimeInterval()}; }
    virtual void EndDebt() {}
};

class TimeDebtDataThrottle : public DataThrottle {
public:
    static constexpr uint32_t cAdaptAfter = 20;

    TimeDebtDataThrottle(double factor, TimeInterval halfLife, Range<unsigned> burstSizes,
                         Range<TimeInterval> burstIntervals);

    void SetPolicy(TimeDebtPolicy* policy) { m_policy = policy; }
    void SetMinimumBandwidth(Bandwidth minimum) { m_minimumBandwidth = minimum; }
    void SetDynamic(bool dynamic) { m_dynamic = dynamic; }

    void StartThrottle(TimeMark now) override;
    TimeMark TimeForBurst() const override { return m_nextBurstTime; }
    uint32_t SizeOfBurst() const override { return m_nextBurstSize; }
    void RecordBurst(TimeMark when, uint32_t written, uint32_t offered) override;
    void StopThrottle() override;

    void AddDebt(const TimeDebt& d);
    TimeInterval DebtPayment() const;
    void IncreaseBurstSize();
    void DecreaseBurstSize();

    const TimeDebt& Debt() const { return m_debt; }
    TimeInterval DecayingCeiling() const { return m_decayingCeiling; }
    uint32_t BurstSize() const { return m_burstSize; }
    unsigned MaximumBurstSize() const { return m_burstSizes.end; }

private:
    double m_decayRate;
    TimeInterval m_decayingCeiling;
    Range<unsigned> m_burstSizes;
    Range<TimeInterval> m_burstIntervals;
    Bandwidth m_minimumBandwidth;
    bool m_dynamic = true;
    TimeDebtPolicy* m_policy = nullptr;
    TimeDebt m_debt;
    uint32_t m_burstSize = 0;
    TimeMark m_lastBurstTime;
    TimeMark m_nextBurstTime;
    uint32_t m_nextBurstSize = 0;
    uint32_t m_largestWrite = 0;
    uint32_t m_shortWrites = 0;
    uint32_t m_fastBursts = 0;
};
