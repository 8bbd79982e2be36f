#pragma once
// MultipartBoundaryReceiver: what MultipartBoundaryMaker reports: the body's lines with every delimiter
// and the close delimiter in between. A delimiter's range covers the line break before it, the delimiter
// line and its own line break. Every operation does nothing by default.

#include <cstdint>

#include "core/ConstData.h"
#include "core/Range.h"

class MultipartBoundaryReceiver {
public:
    virtual ~MultipartBoundaryReceiver() = default;
    virtual void Start(uint64_t) {}
    virtual void Receive(ConstData) {}
    virtual void ReceiveLineBreak(Range<uint64_t>) {}
    virtual void ReceiveBoundary(Range<uint64_t>) {}
    virtual void ReceiveFinalBoundary(Range<uint64_t>) {}
    virtual void ReceiveEnd(uint64_t) {}
};
