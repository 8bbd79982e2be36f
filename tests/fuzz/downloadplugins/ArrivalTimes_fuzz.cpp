// A peer's back channel, in pieces the input chooses: the records read must not depend on the cuts, and the
// dynamic policy must take any of them.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../FuzzCuts.h"
#include "downloadplugins/ArrivalTimeMaker.h"
#include "downloadplugins/DynamicThrottlePolicy.h"

namespace {

// Flattens each record into three consecutive numbers, so comparing two vectors checks the count,
// order and values of the records at once. Two records give six entries.
class Recorder : public ArrivalTimeReceiver {
public:
    void Start() override {}
    void ReceiveArrivalTime(uint64_t offset, uint64_t size, TimeInterval arrival) override
    {
        seen.push_back(offset);
        seen.push_back(size);
        seen.push_back(uint64_t(arrival.Microseconds()));
    }
    void ReceiveEnd() override {}
    std::vector<uint64_t> seen;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::CutInput input = fuzz::Cut(data, size);
    Recorder whole;
    ArrivalTimeMaker one(&whole);
    one.Start();
    one.Receive(ConstData(input.payload, input.payload + input.size));
    Recorder cut;
    ArrivalTimeMaker pieces(&cut);
    pieces.Start();
    fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) { pieces.Receive(ConstData(p, p + n)); });
    if (whole.seen != cut.seen) std::abort();

    // The policy's clock reads this variable by reference, so it must outlive the policy and each
    // step below is seen at once.
    int64_t now = 0;
    DynamicThrottlePolicy policy(nullptr, [&now] { return TimeMark(now); });
    ArrivalTimeMaker feed(&policy);
    policy.StartDebt(TimeMark(0));
    feed.Start();
    fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) {
        // Debt is entered at the current time, then the clock moves, then the records arrive, so
        // arrivals are handled later than the debt. A piece of 5 bytes enters 500 and 1000 and
        // moves the clock by 5000.
        policy.DebtIncurred(TimeMark(now), uint32_t(n * 100), uint32_t(n * 200));
        now += int64_t(n) * 1000;
        feed.Receive(ConstData(p, p + n));
    });
    policy.EndDebt();
    return 0;
}
