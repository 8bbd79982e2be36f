#pragma once
// Receivers that write what they get into a text, so a fuzz target can compare the outcome of one input
// fed whole with the same input fed in pieces. Pieces are joined: only what a reader promises (the bytes,
// the line breaks, the order of events) is recorded, not where a piece happened to end.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/LineReceiver.h"
#include "core/Range.h"

namespace fuzz {

class DataLog : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override { log += "<"; }
    void Receive(ConstData data) override { log.append(data.Chars(), data.Length()); }
    void ReceiveEnd() override { log += ">"; }
    std::string log;
};

class LineLog : public LineReceiver {
public:
    void Start(uint64_t position) override { log += "<" + std::to_string(position) + "|"; }
    void Receive(ConstData text) override { log.append(text.Chars(), text.Length()); }
    void ReceiveLineBreak(Range<uint64_t> r) override
    {
        log += "\n" + std::to_string(r.begin) + "-" + std::to_string(r.end) + "\n";
    }
    void ReceiveEnd(uint64_t position) override { log += "|" + std::to_string(position) + ">"; }
    std::string log;
};

// Aborts (a fault the fuzzer reports) when the two outcomes differ.
inline void SameOutcome(const std::string& whole, const std::string& pieces)
{
    if (whole != pieces)
        std::abort();
}

} // namespace fuzz
