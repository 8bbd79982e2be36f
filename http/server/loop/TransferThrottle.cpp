/*
 * Turns a rate into a burst size and a time debt for the next burst, and hands out either the
 * installed factory's throttle or the static one.
 */
#include "http/server/loop/TransferThrottle.h"

namespace {

TransferThrottleFactory g_factory = nullptr;

}  // namespace

uint32_t StaticTransferThrottle::SizeOfBurst() const
{
    if (m_rate == cNoLimit) return cMaximumBurst;
    // About 20 ms worth of data per burst, within the burst bounds.
    const uint64_t burst = m_rate / 50;
    if (burst < cMinimumBurst) return cMinimumBurst;
    if (burst > cMaximumBurst) return cMaximumBurst;
    return static_cast<uint32_t>(burst);
}

void StaticTransferThrottle::RecordBurst(TimeMark now, uint32_t written, uint32_t)
{
    if (m_rate == cNoLimit || written == 0) return;
    const TimeMark base = m_next > now ? m_next : now;
    // At 102400 bytes per second a full burst of 2048 bytes postpones the next by 20000
    // microseconds. The divisor is never zero, as SetMaximumBandwidth raises 0 to 1.
    const uint64_t us = uint64_t(written) * 1000000u / m_rate;
    m_next = base + TimeInterval(static_cast<int64_t>(us));
}

void SetTransferThrottleFactory(TransferThrottleFactory factory) { g_factory = factory; }

std::unique_ptr<HTTPTransferThrottle> MakeTransferThrottle()
{
    if (g_factory) return g_factory();
    return std::make_unique<StaticTransferThrottle>();
}
