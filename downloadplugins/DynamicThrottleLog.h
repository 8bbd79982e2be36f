#pragma once

// The diagnostic trace of one dynamically paced transfer: start, a summary at most every 5 s of sending,
// each single penalty of a second or more, end. Plain text to the given output; nothing without one.

#include <cstdint>
#include <string>

#include "core/DataReceiver.h"
#include "downloadplugins/Bandwidth.h"
#include "downloadplugins/DataBurst.h"
#include "downloadplugins/TimeDebt.h"

class DynamicThrottleLog {
public:
    explicit DynamicThrottleLog(DataReceiver* output) : m_output(output) {}

    void LogStart();
    void LogSend(const DataBurst& burst);
    void LogReceive(TimeInterval now, const DataBurst& record, const DataBurst& burst);
    void LogBandwidthChange(Bandwidth bandwidth);
    void LogCapacityChange(uint64_t capacity);
    void LogLatencyChange(TimeInterval latency);
    void LogSendPenalty(const TimeDebt& d, uint64_t bytes);
    void LogUnsentPenalty(const TimeDebt& d, uint64_t bytes);
    void LogInTransitPenalty(const TimeDebt& d, uint64_t bytes);
    void LogLatenessPenalty(const TimeDebt& d, uint64_t bytes, TimeInterval lateness);
    void LogStallingPenalty(const TimeDebt& d);
    void LogSummary(TimeInterval now, uint64_t offset) const;
    void ClearSummary(TimeInterval now, uint64_t offset);
    void LogEnd();

private:
    void Write(const std::string& text) const;
    void PenaltyLine(const TimeDebt& d, const std::string& tail) const;

    DataReceiver* m_output;
    TimeInterval m_lastSummaryTime;
    uint64_t m_lastSummaryOffset = 0;
    Bandwidth m_bandwidth;
    uint64_t m_capacity = 0;
    TimeInterval m_latency;
    AccumulatedTimeDebt m_sending;
    AccumulatedTimeDebt m_notSending;
    AccumulatedTimeDebt m_fullness;
    AccumulatedTimeDebt m_lateness;
    AccumulatedTimeDebt m_stalling;
    uint64_t m_bytesSent = 0;
    uint64_t m_bytesAcknowledged = 0;
};
