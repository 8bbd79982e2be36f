#pragma once

// The transfer throttle of every response the relay's server writes: a time-debt throttle driven by the
// dynamic policy, which hears the peer's arrival reports through the back-channel reader. With dynamic
// pacing off (or before any report) it is a plain limiter at the connection's maximum rate; with no rate either,
// nothing is paced and every burst is the largest (the bursts need not grow from the smallest first).

#include <memory>

#include "downloadplugins/ArrivalTimeMaker.h"
#include "downloadplugins/DynamicThrottlePolicy.h"
#include "downloadplugins/TimeDebtDataThrottle.h"
#include "http/server/loop/TransferThrottle.h"

class DynamicTransferThrottle : public HTTPTransferThrottle {
public:
    explicit DynamicTransferThrottle(DataReceiver* log = nullptr,
                                     DynamicThrottlePolicy::Clock clock = &TimeMark::Now);

    void StartThrottle(TimeMark now) override { m_throttle.StartThrottle(now); }
    TimeMark TimeForBurst() const override { return m_throttle.TimeForBurst(); }
    uint32_t SizeOfBurst() const override { return Unpaced() ? cMaximumBurst : m_throttle.SizeOfBurst(); }
    void RecordBurst(TimeMark now, uint32_t written, uint32_t offered) override
    {
        m_throttle.RecordBurst(now, written, offered);
    }
    void StopThrottle() override { m_throttle.StopThrottle(); }
    void SetMinimumBandwidth(uint64_t bytesPerSecond) override;
    void SetDynamic(bool dynamic) override
    {
        m_dynamic = dynamic;
        m_throttle.SetDynamic(dynamic);
    }
    void SetMaximumBandwidth(uint64_t bytesPerSecond) override;
    void SetTargetLoad(double load) override { m_policy.SetTargetLoad(load); }
    DataReceiver& BackChannel() override { return m_arrivals; }
    uint64_t ArrivedEnd() const override { return m_policy.BytesAcknowledged(); }

    const DynamicThrottlePolicy& Policy() const { return m_policy; }
    const TimeDebtDataThrottle& DataThrottle() const { return m_throttle; }

private:
    bool Unpaced() const { return !m_dynamic && m_unlimited; }

    bool m_dynamic = false;
    bool m_unlimited = true;
    ArrivalTimeMaker m_arrivals;
    DynamicThrottlePolicy m_policy;
    TimeDebtDataThrottle m_throttle;
};

// Makes every connection of the relay's server use this throttle.
void InstallDynamicTransferThrottle();
