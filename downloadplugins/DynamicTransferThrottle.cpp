/*
 * Links the policy, the arrival reader and the throttle, and turns the two configured rates into
 * Bandwidth values for them.
 */
#include "downloadplugins/DynamicTransferThrottle.h"

DynamicTransferThrottle::DynamicTransferThrottle(DataReceiver* log, DynamicThrottlePolicy::Clock clock)
    : m_arrivals(&m_policy),
      m_policy(log, std::move(clock)),
      m_throttle(10.0, TimeInterval(15000000), Range<unsigned>{cMinimumBurst, cMaximumBurst},
                 Range<TimeInterval>{TimeInterval(50000), TimeInterval(10000000)})
{
    // The throttle stores this address and calls through it in StartThrottle, RecordBurst and
    // StopThrottle.
    m_throttle.SetPolicy(&m_policy);
}

void DynamicTransferThrottle::SetMinimumBandwidth(uint64_t bytesPerSecond)
{
    m_throttle.SetMinimumBandwidth(bytesPerSecond == cNoLimit ? Bandwidth() : Bandwidth::BytesPerSecond(bytesPerSecond));
}

void DynamicTransferThrottle::SetMaximumBandwidth(uint64_t bytesPerSecond)
{
    // While dynamic pacing is off, this flag makes SizeOfBurst return cMaximumBurst, whatever size
    // the throttle has adapted to.
    m_unlimited = bytesPerSecond == cNoLimit;
    m_policy.SetMaximumBandwidth(Bandwidth::BytesPerSecond(bytesPerSecond));
}

void InstallDynamicTransferThrottle()
{
    SetTransferThrottleFactory([]() -> std::unique_ptr<HTTPTransferThrottle> {
        return std::make_unique<DynamicTransferThrottle>();
    });
}
