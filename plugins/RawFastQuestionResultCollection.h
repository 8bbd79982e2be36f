#pragma once
// The fast-query results waiting to go to the parent, in memory only, oldest first. Bounded by
// "ResultsMemoryLimit": a new result pushes out the oldest ones; one larger than the whole limit is dropped.
// Results still arriving share the limit with those held: their bytes are reserved as they come in, pushing
// out the oldest held results as a new one would, and refused once the results in flight alone would pass
// the limit, so that many posts at once cannot hold more than the limit between them. What the forwarder
// took out to archive, and the archive it builds and keeps until the parent takes it, count against the
// same limit until it lets them go (taken results leave the collection, not memory): a post is refused while
// they and the results in flight fill the limit, and held results make room for them as for results in
// flight. Only the archive's own bytes, while it is built, may pass the limit for a moment: they are never
// more than the results it was built from, so held, in flight and taken stay within twice the limit, and no
// result is pushed out for a copy of another.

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
    // The same for the forwarder: the sizes of the entries taken go on counting as taken bytes, which the
    // forwarder gives back (ReleaseTaken) as it frees them.
    std::vector<Entry> TakeForArchive(uint64_t budget);
    // Bytes the forwarder holds besides the results it took (the archive it builds): counted as taken. Never
    // refused and pushing nothing out: they are in memory already, in place of the results they copy.
    void HoldTaken(uint64_t bytes);
    void ReleaseTaken(uint64_t bytes);
    // Puts taken entries back in front, oldest first, as they were (a forwarder that could not fit them).
    void ReturnRawFastQuestionResults(std::vector<Entry> entries);
    void ClearCollection();
    // Held at the 32-bit maximum.
    uint32_t GetResultCollectionSize() const;
    // Bytes reserved by results still arriving.
    uint64_t GetInFlightSize() const;
    // Bytes the forwarder holds.
    uint64_t GetTakenSize() const;
    // The most that was held, in flight and taken together since the last call.
    uint64_t TakePeakSize();

private:
    struct State;
    // Pushes out the oldest results while held, in flight and taken pass the limit, keeping at least `keep`.
    static void MakeRoom(State& state, uint64_t limit, size_t keep);
    std::vector<Entry> Take(uint64_t budget, bool counted);

    struct State {
        std::deque<Entry> results;
        uint64_t estimatedSize = 0;
        uint64_t inFlight = 0;
        uint64_t taken = 0;
        uint64_t peak = 0;
    };
    MutexGuarded<State> m_state;
};
