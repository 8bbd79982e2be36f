#pragma once

// What the server wrote and when (or, for an arrival record, what the peer received and when on its
// clock), and the queue that matches arrival records with the bursts they belong to.

#include <cstdint>
#include <cstddef>
#include <deque>

#include "text/time/TimeInterval.h"

struct DataBurst {
    uint64_t offset = 0;
    uint64_t size = 0;
    TimeInterval time;

    // Offset and size 0: no burst.
    bool IsEmpty() const { return offset == 0 && size == 0; }
    // Saturates: a peer's record near the top of the range must not wrap around to the start.
    uint64_t End() const { return size > UINT64_MAX - offset ? UINT64_MAX : offset + size; }
};

class DataBurstQueue {
public:
    explicit DataBurstQueue(uint32_t capacity) : m_capacity(capacity) {}

    void Push(const DataBurst& burst);
    void Clear() { m_bursts.clear(); }
    // The held burst that holds the whole record, or an empty burst; bursts ending at or before the record's
    // start are dropped on the way.
    DataBurst FindBurstContaining(const DataBurst& record);
    size_t Size() const { return m_bursts.size(); }

private:
    uint32_t m_capacity;
    std::deque<DataBurst> m_bursts;
};
