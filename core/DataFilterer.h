#pragma once

// DataFilterer: runs a DataFilter inside a receiver chain. Each Receive passes the filter's output to the
// next receiver in pieces of at most 1024 bytes; ReceiveEnd flushes the filter the same way first.

#include "core/DataFilter.h"
#include "core/DataReceiver.h"

class DataFilterer : public virtual DataReceiver {
public:
    static constexpr unsigned pieceSize = 1024;

    DataFilterer() = default;
    DataFilterer(DataReceiver& next, DataFilter& filter) : m_next(&next), m_filter(&filter) {}

    DataReceiver& operator()(DataReceiver& next, DataFilter& filter);

    using DataReceiver::Receive;
    // Starts the next receiver; the filter is not reset (filters are reset by their own operator()()).
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    DataReceiver* m_next = nullptr;
    DataFilter* m_filter = nullptr;
};
