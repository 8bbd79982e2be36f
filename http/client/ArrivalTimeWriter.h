#pragma once

// The arrival-time records of the download back channel: one byte 0 at the start, then per received chunk
// 8 bytes, the low 32 bits of the chunk's length and of the microseconds since the body started, each
// big-endian. The download throttling above uses these types from here.

#include <cstdint>

#include "core/DataReceiver.h"
#include "text/time/TimeInterval.h"

class ArrivalTimeReceiver {
public:
    virtual ~ArrivalTimeReceiver() = default;
    virtual void Start() = 0;
    virtual void ReceiveArrivalTime(uint64_t position, uint64_t count, TimeInterval elapsed) = 0;
    virtual void ReceiveEnd() = 0;
};

class ArrivalTimeWriter : public ArrivalTimeReceiver {
public:
    ArrivalTimeReceiver& operator()(DataReceiver& output)
    {
        m_output = &output;
        return *this;
    }

    void Start() override;
    // Nothing unless position is the count recorded so far.
    void ReceiveArrivalTime(uint64_t position, uint64_t count, TimeInterval elapsed) override;
    void ReceiveEnd() override;

private:
    DataReceiver* m_output = &DataReceiver::Ignore();
    uint64_t m_recorded = 0;
};
