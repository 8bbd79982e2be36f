#pragma once

// Turns each written burst and each arrival report of a paced transfer into time debt. From the reports it
// estimates the path's bandwidth (never decreasing during a transfer), its round-trip bound and capacity,
// and keeps the transfer at a share of that bandwidth, backing off when data arrives late, piles up in
// transit or is not taken by the socket. Before any report it is a plain limiter at its maximum bandwidth.

#include <cstdint>
#include <functional>

#include "downloadplugins/Bandwidth.h"
#include "downloadplugins/DataBurst.h"
#include "downloadplugins/DynamicThrottleLog.h"
#include "downloadplugins/TimeDebtDataThrottle.h"
#include "downloadplugins/TransitHistory.h"
#include "http/client/ArrivalTimeWriter.h"
#include "text/time/TimeMark.h"

class DynamicThrottlePolicy : public TimeDebtPolicy, public ArrivalTimeReceiver {
public:
    using Clock = std::function<TimeMark()>;

    explicit DynamicThrottlePolicy(DataReceiver* log, Clock clock = &TimeMark::Now);

    static Bandwidth LeastPlausibleBandwidth() { return Bandwidth::BytesPerSecond(1024); }
    static uint64_t LargestPlausibleCapacity() { return 0x40000000u; }

    Bandwidth TargetBandwidth() const;
    uint64_t TargetFullness() const;
    void SetMaximumBandwidth(Bandwidth maximum);
    void SetTargetLoad(double load);

    void StartDebt(TimeMark now) override;
    TimeDebt DebtIncurred(TimeMark when, uint32_t sent, uint32_t offered) override;
    void EndDebt() override { m_log.LogEnd(); }

    void Start() override;
    void ReceiveArrivalTime(uint64_t offset, uint64_t size, TimeInterval arrival) override;
    void ReceiveEnd() override {}

    TimeDebt DebtForSentData(uint64_t bytes) const;
    TimeDebt DebtForUnsentData(uint64_t sent, uint64_t unsent) const;
    TimeDebt DebtForDataInTransit(uint64_t inTransit) const;
    TimeDebt DebtForStalling() const;
    TimeDebt DebtForLateData(uint64_t bytes, TimeInterval late) const;

    uint64_t BytesSent() const { return m_bytesSent; }
    uint64_t BytesAcknowledged() const { return m_bytesAcknowledged; }
    Bandwidth EstimatedBandwidth() const { return m_estimatedBandwidth; }
    Bandwidth MaximumBandwidth() const { return m_maximumBandwidth; }
    double TargetLoad() const { return m_targetLoad; }
    uint64_t CapacityEstimate() const { return m_capacityEstimate; }

private:
    // Bytes written but not yet reported; 0 when a peer reports more than was written.
    uint64_t InTransit(uint64_t sent) const { return sent > m_bytesAcknowledged ? sent - m_bytesAcknowledged : 0; }
    TimeInterval Excess(uint64_t inTransit) const;

    Clock m_clock;
    TimeMark m_startMark;
    DataBurstQueue m_sentBursts{1024};
    TransitHistory m_transitHistory{64};
    double m_targetLoad = 1.0;
    Bandwidth m_maximumBandwidth;
    Bandwidth m_estimatedBandwidth;
    uint64_t m_capacityEstimate = 0;
    TimeDebt m_pendingDebt;
    uint64_t m_largestRecord = 0;
    uint64_t m_largestBurst = 0;
    uint64_t m_bytesSent = 0;
    uint64_t m_bytesAcknowledged = 0;
    uint64_t m_latenessBurst = 0;
    TimeDebt m_latenessDebt;
    TimeInterval m_lastFeedbackTime;
    TimeInterval m_lastSendTime;
    mutable DynamicThrottleLog m_log;
};
