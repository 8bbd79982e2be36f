#include "plugins/RawFastQuestionResultCollection.h"

#include <algorithm>
#include <limits>

#include "settings/ConfigurationNumber.h"

uint32_t FastResultsMemoryLimit()
{
    const ConfigurationNumber megabytes(cConfigurationClient, U8("KIVRelay"), U8("Query"), U8("ResultsMemoryLimit"),
                                        100);
    const uint64_t bytes = static_cast<uint64_t>(megabytes.value) * 1048576u;
    return bytes > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                          : static_cast<uint32_t>(bytes);
}

RawFastQuestionResultCollection& RawFastQuestionResultCollection::The()
{
    static RawFastQuestionResultCollection collection;
    return collection;
}

void RawFastQuestionResultCollection::MakeRoom(State& state, uint64_t limit, size_t keep)
{
    while (state.estimatedSize + state.inFlight + state.taken > limit && state.results.size() > keep) {
        state.estimatedSize -= EstimateSize(state.results.front());
        state.results.pop_front();
    }
    state.peak = std::max(state.peak, state.estimatedSize + state.inFlight + state.taken);
}

bool RawFastQuestionResultCollection::AddRawFastQuestionResult(Entry entry)
{
    const uint64_t limit = FastResultsMemoryLimit();
    const uint64_t size = EstimateSize(entry);
    if (size > limit)
        return false;
    auto state = m_state.Acquire();
    state->results.push_back(std::move(entry));
    state->estimatedSize += size;
    MakeRoom(*state, limit, 1);
    return true;
}

bool RawFastQuestionResultCollection::ReserveInFlight(uint64_t bytes, uint64_t limit)
{
    auto state = m_state.Acquire();
    if (bytes > limit || state->inFlight + state->taken > limit - bytes)
        return false;
    state->inFlight += bytes;
    MakeRoom(*state, limit, 0);
    return true;
}

void RawFastQuestionResultCollection::ReleaseInFlight(uint64_t bytes)
{
    auto state = m_state.Acquire();
    state->inFlight -= std::min(bytes, state->inFlight);
}

void RawFastQuestionResultCollection::AddReservedResult(Entry entry, uint64_t reserved, uint64_t limit)
{
    const uint64_t size = EstimateSize(entry);
    auto state = m_state.Acquire();
    state->inFlight -= std::min(reserved, state->inFlight);
    state->results.push_back(std::move(entry));
    state->estimatedSize += size;
    MakeRoom(*state, limit, 1);
}

std::vector<RawFastQuestionResultCollection::Entry>
RawFastQuestionResultCollection::GetRawFastQuestionResultCollection(uint64_t budget)
{
    return Take(budget, false);
}

std::vector<RawFastQuestionResultCollection::Entry> RawFastQuestionResultCollection::TakeForArchive(uint64_t budget)
{
    return Take(budget, true);
}

void RawFastQuestionResultCollection::HoldTaken(uint64_t bytes)
{
    auto state = m_state.Acquire();
    state->taken += bytes;
    state->peak = std::max(state->peak, state->estimatedSize + state->inFlight + state->taken);
}

void RawFastQuestionResultCollection::ReleaseTaken(uint64_t bytes)
{
    auto state = m_state.Acquire();
    state->taken -= std::min(bytes, state->taken);
}

uint64_t RawFastQuestionResultCollection::GetTakenSize() const
{
    return m_state.Acquire()->taken;
}

std::vector<RawFastQuestionResultCollection::Entry> RawFastQuestionResultCollection::Take(uint64_t budget,
                                                                                         bool counted)
{
    auto state = m_state.Acquire();
    size_t count = state->results.size();
    if (budget != 0) {
        uint64_t sum = 0;
        for (size_t i = 0; i < state->results.size(); ++i) {
            sum += EstimateSize(state->results[i]);
            if (sum >= budget) {
                count = i + 1;
                break;
            }
        }
    }
    std::vector<Entry> taken;
    taken.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t size = EstimateSize(state->results.front());
        state->estimatedSize -= size;
        if (counted)
            state->taken += size;
        taken.push_back(std::move(state->results.front()));
        state->results.pop_front();
    }
    return taken;
}

void RawFastQuestionResultCollection::ReturnRawFastQuestionResults(std::vector<Entry> entries)
{
    const uint64_t limit = FastResultsMemoryLimit();
    auto state = m_state.Acquire();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        state->estimatedSize += EstimateSize(*entry);
        state->results.push_front(std::move(*entry));
    }
    // What came in meanwhile may have taken their room: the oldest go first, as when the collection is full.
    MakeRoom(*state, limit, 0);
}

void RawFastQuestionResultCollection::ClearCollection()
{
    auto state = m_state.Acquire();
    state->results.clear();
    state->estimatedSize = 0;
}

uint32_t RawFastQuestionResultCollection::GetResultCollectionSize() const
{
    const uint64_t size = m_state.Acquire()->estimatedSize;
    return size > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                         : static_cast<uint32_t>(size);
}

uint64_t RawFastQuestionResultCollection::GetInFlightSize() const
{
    return m_state.Acquire()->inFlight;
}

uint64_t RawFastQuestionResultCollection::TakePeakSize()
{
    auto state = m_state.Acquire();
    const uint64_t peak = std::max(state->peak, state->estimatedSize + state->inFlight + state->taken);
    state->peak = state->estimatedSize + state->inFlight + state->taken;
    return peak;
}
