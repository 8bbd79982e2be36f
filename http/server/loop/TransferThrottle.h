#pragma once

// HTTPTransferThrottle: what a writing connection needs of the transfer throttle of the download-throttling
// subsystem (a data throttle that times bursts, the policy's bandwidth bounds and target load, and the
// back channel on which a peer reports arrivals). That subsystem sits above the server in the library
// order and installs its own throttle with SetTransferThrottleFactory when the relay starts.
//
// Until then StaticTransferThrottle is used: it holds a connection to its maximum bandwidth by time debt
// (each burst postpones the next by its size divided by the rate) and does no dynamic pacing: the back
// channel is read and ignored, and the first report counts as confirming every byte.

#include <cstdint>
#include <limits>
#include <memory>

#include "core/DataReceiver.h"
#include "text/time/TimeMark.h"

class HTTPTransferThrottle {
public:
    static constexpr uint64_t cNoLimit = ~uint64_t(0);
    static constexpr uint32_t cMinimumBurst = 2048;
    static constexpr uint32_t cMaximumBurst = 1048576;

    virtual ~HTTPTransferThrottle() = default;

    // The data throttle.
    virtual void StartThrottle(TimeMark now) = 0;
    virtual TimeMark TimeForBurst() const = 0;
    // Between cMinimumBurst and cMaximumBurst, or 0.
    virtual uint32_t SizeOfBurst() const = 0;
    virtual void RecordBurst(TimeMark now, uint32_t written, uint32_t offered) = 0;
    virtual void StopThrottle() = 0;
    virtual void SetMinimumBandwidth(uint64_t bytesPerSecond) = 0;
    virtual void SetDynamic(bool dynamic) = 0;

    // The policy.
    virtual void SetMaximumBandwidth(uint64_t bytesPerSecond) = 0;  // cNoLimit: none
    virtual void SetTargetLoad(double load) = 0;

    // The back channel and the end offset of the data the peer last reported as arrived.
    virtual DataReceiver& BackChannel() = 0;
    virtual uint64_t ArrivedEnd() const = 0;
};

class StaticTransferThrottle : public HTTPTransferThrottle {
public:
    void StartThrottle(TimeMark now) override { m_next = now; }
    // Unlimited, a burst is always due: a pass's clock, read when it began, may be older than the answer.
    TimeMark TimeForBurst() const override
    {
        return m_rate == cNoLimit ? TimeMark(std::numeric_limits<int64_t>::min() / 2) : m_next;
    }
    uint32_t SizeOfBurst() const override;
    void RecordBurst(TimeMark now, uint32_t written, uint32_t offered) override;
    void StopThrottle() override {}
    void SetMinimumBandwidth(uint64_t) override {}
    void SetDynamic(bool dynamic) override { m_dynamic = dynamic; }
    void SetMaximumBandwidth(uint64_t bytesPerSecond) override { m_rate = bytesPerSecond ? bytesPerSecond : 1; }
    void SetTargetLoad(double) override {}
    DataReceiver& BackChannel() override { return m_backChannel; }
    uint64_t ArrivedEnd() const override { return m_backChannel.reported ? cNoLimit : 0; }

    uint64_t MaximumBandwidth() const { return m_rate; }

private:
    class Reports : public DataReceiver {
    public:
        void Start() override {}
        void Receive(ConstData data) override { reported = reported || !data.IsEmpty(); }
        void ReceiveEnd() override {}
        bool reported = false;
    };

    uint64_t m_rate = cNoLimit;
    bool m_dynamic = false;
    TimeMark m_next;
    Reports m_backChannel;
};

using TransferThrottleFactory = std::unique_ptr<HTTPTransferThrottle> (*)();
// Installs the factory of every new connection's throttle; null restores StaticTransferThrottle. Call it
// before the server runs.
void SetTransferThrottleFactory(TransferThrottleFactory factory);
std::unique_ptr<HTTPTransferThrottle> MakeTransferThrottle();
