#pragma once

// LineReceiver: the push interface for text lines. Protocol: Start(position of the first byte) once; then
// Receive(piece) calls, each a piece of line text without CR or LF (one line may come in several pieces),
// interleaved with ReceiveLineBreak(range) calls giving the stream positions of each break's one or two
// bytes; finally ReceiveEnd(position after the last byte).

#include <cstdint>

#include "core/ConstData.h"
#include "core/Range.h"

class LineReceiver {
public:
    virtual ~LineReceiver() = default;
    virtual void Start(uint64_t position) = 0;
    virtual void Receive(ConstData text) = 0;
    virtual void ReceiveLineBreak(Range<uint64_t> lineBreak) = 0;
    virtual void ReceiveEnd(uint64_t position) = 0;

    // The process-wide receiver that drops everything.
    static LineReceiver& Ignore();
};

class IgnoreLineReceiver : public LineReceiver {
public:
    void Start(uint64_t) override {}
    void Receive(ConstData) override {}
    void ReceiveLineBreak(Range<uint64_t>) override {}
    void ReceiveEnd(uint64_t) override {}
};
