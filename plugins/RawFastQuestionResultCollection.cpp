#include "plugins/RawFastQuestionResultCollection.h"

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

bool RawFastQuestionResultCollection::AddRawFastQuestionResult(const Entry& entry)
{
    const uint64_t limit = FastResultsMemoryLimit();
    const uint64_t size = EstimateSize(entry);
    if (size > limit)
        return false;
    auto state = m_state.Acquire();
    state->results.push_back(entry);
    state->estimatedSize += size;
    while (state->estimatedSize > limit) {
        state->estimatedSize -= EstimateSize(state->results.front());
        state->results.pop_front();
    }
    return true;
}

std::vector<RawFastQuestionResultCollection::Entry>
RawFastQuestionResultCollection::GetRawFastQuestionResultCollection(uint64_t budget)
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
        state->estimatedSize -= EstimateSize(state->results.front());
        taken.push_back(std::move(state->results.front()));
        state->results.pop_front();
    }
    return taken;
}

void RawFastQuestionResultCollection::ReturnRawFastQuestionResults(std::vector<Entry> entries)
{
    auto state = m_state.Acquire();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        state->estimatedSize += EstimateSize(*entry);
        state->results.push_front(std::move(*entry));
    }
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
