#pragma once
// The fast-query results waiting to go to the parent, in memory only, oldest first. Bounded by
// "ResultsMemoryLimit": a new result pushes out the oldest ones; one larger than the whole limit is dropped.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/MutexGuarded.h"

// "ResultsMemoryLimit" megabytes as bytes, computed in 64 bits and held at the 32-bit maximum.
uint32_t FastResultsMemoryLimit();

class RawFastQuestionResultCollection {
public:
    enum NextResultActionType { Collect = 0, Forward = 1 };
    using Entry = std::pair<NextResultActionType, std::string>;

    // What one entry counts against the limit: its text and a fixed 84 bytes.
    static constexpr uint64_t entryOverhead = 84;
    static uint64_t EstimateSize(const Entry& entry) { return entry.second.size() + entryOverhead; }

    static RawFastQuestionResultCollection& The();

    // False when the entry alone is larger than the limit and was dropped.
    bool AddRawFastQuestionResult(const Entry& entry);
    // Takes the oldest entries up to and including the one at which their sizes reach the budget; a budget
    // of 0 takes everything.
    std::vector<Entry> GetRawFastQuestionResultCollection(uint64_t budget);
    // Puts taken entries back in front, oldest first, as they were (a forwarder that could not fit them).
    void ReturnRawFastQuestionResults(std::vector<Entry> entries);
    void ClearCollection();
    // Held at the 32-bit maximum.
    uint32_t GetResultCollectionSize() const;

private:
    struct State {
        std::deque<Entry> results;
        uint64_t estimatedSize = 0;
    };
    MutexGuarded<State> m_state;
};
