#pragma once
// The fast-query results waiting to go to the parent, in memory only, oldest first. Bounded by
// "ResultsMemoryLimit": a new result pushes out the oldest ones; one larger than the whole limit is dropped.
// Results still arriving share the limit with those held: their bytes are reserved as they come in, pushing
// out the oldest held results as a new one would, and refused once the results in flight alone would pass
// the limit, so that many posts at once cannot hold more than the limit between them.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/ByteBudget.h"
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
    bool AddRawFastQuestionResult(Entry entry);
    // Reserves bytes of a result in flight against the limit: false, reserving nothing, when the results in
    // flight would pass it on their own; else true, after pushing out the oldest results held to make room.
    bool ReserveInFlight(uint64_t bytes, uint64_t limit);
    // Gives back bytes reserved by a result that will not be added.
    void ReleaseInFlight(uint64_t bytes);
    // The results in flight as a budget under the given limit, for a BudgetReservation.
    class InFlightBudget : public ByteBudget {
    public:
        bool TryReserve(uint64_t bytes) override { return The().ReserveInFlight(bytes, limit); }
        void Release(uint64_t bytes) override { The().ReleaseInFlight(bytes); }
        uint64_t limit = 0;
    };
    // Adds a result whose size was reserved in flight (reserved: what it reserved); the reservation goes.
    void AddReservedResult(Entry entry, uint64_t reserved, uint64_t limit);
    // Takes the oldest entries up to and including the one at which their sizes reach the budget; a budget
    // of 0 takes everything.
    std::vector<Entry> GetRawFastQuestionResultCollection(uint64_t budget);
    // Puts taken entries back in front, oldest first, as they were (a forwarder that could not fit them).
    void ReturnRawFastQuestionResults(std::vector<Entry> entries);
    void ClearCollection();
    // Held at the 32-bit maximum.
    uint32_t GetResultCollectionSize() const;
    // Bytes reserved by results still arriving.
    uint64_t GetInFlightSize() const;
    // The most that was held and in flight together since the last call.
    uint64_t TakePeakSize();

private:
    struct State;
    // Pushes out the oldest results while held and in flight pass the limit, keeping at least `keep` results.
    static void MakeRoom(State& state, uint64_t limit, size_t keep);

    struct State {
        std::deque<Entry> results;
        uint64_t estimatedSize = 0;
        uint64_t inFlight = 0;
        uint64_t peak = 0;
    };
    MutexGuarded<State> m_state;
};
