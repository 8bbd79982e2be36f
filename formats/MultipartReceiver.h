#pragma once
// MultipartReceiver: the receiver of a multipart body being written: Start, then for each part StartPart
// (returns the receiver of the part's lines, which the caller starts, feeds and ends) and EndPart, then
// ReceiveEnd; each with a byte position.

#include <cstdint>

#include "core/LineReceiver.h"

class MultipartReceiver {
public:
    virtual ~MultipartReceiver() = default;
    virtual void Start(uint64_t position) = 0;
    virtual LineReceiver& StartPart(uint64_t position) = 0;
    virtual void EndPart(uint64_t position) = 0;
    virtual void ReceiveEnd(uint64_t position) = 0;
};
