#include "plugins/FastQuestionCollection.h"

#include <iterator>
#include <limits>
#include <utility>

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "settings/ConfigurationNumber.h"
#include "text/MakeUString.h"

uint32_t FastQuestionMemoryLimit()
{
    const ConfigurationNumber megabytes(cConfigurationClient, U8("KIVRelay"), U8("Query"), U8("MemoryLimit"), 100);
    const uint64_t bytes = static_cast<uint64_t>(megabytes.value) * 1048576u;
    return bytes > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                          : static_cast<uint32_t>(bytes);
}

FastQuestionCollection::FastQuestionCollection(Clock clock)
{
    m_state.Acquire()->clock = std::move(clock);
}

FastQuestionCollection& FastQuestionCollection::The()
{
    static FastQuestionCollection collection;
    return collection;
}

bool FastQuestionCollection::AddFastQuestion(const SerializedFastQuestion& question)
{
    const uint64_t limit = FastQuestionMemoryLimit();
    const uint64_t size = question.queryBody.Ref().SizeInBytes();
    if (size > limit) return false;
    Entry entry{Instant(), CopiedUString<UTF8>(question.queryBody.Ref())};

    auto state = m_state.Acquire();
    entry.arrival = state->clock();
    if (!state->questions.emplace(question.queryId, std::move(entry)).second) return false;
    state->estimatedSize += size;
    while (state->estimatedSize > limit && !state->questions.empty()) {
        const auto lowest = state->questions.begin();
        state->estimatedSize -= lowest->second.body.Ref().SizeInBytes();
        state->questions.erase(lowest);
    }
    return true;
}

AutoUString<UTF8> FastQuestionCollection::GetFastQuestion(uint32_t queryId) const
{
    const auto state = m_state.Acquire();
    const auto found = state->questions.find(queryId);
    if (found == state->questions.end()) return AutoUString<UTF8>();
    return MakeUString(found->second.body.Ref());
}

uint32_t FastQuestionCollection::GetCollectionSize() const
{
    return static_cast<uint32_t>(m_state.Acquire()->estimatedSize);
}

void FastQuestionCollection::CleanUpQueues(Instant cutOff, uint32_t byteLimit)
{
    auto state = m_state.Acquire();
    state->estimatedSize = 0;
    for (auto entry = state->questions.rbegin(); entry != state->questions.rend(); ++entry) {
        const uint64_t size = entry->second.body.Ref().SizeInBytes();
        state->estimatedSize += size;
        if (state->estimatedSize > byteLimit || entry->second.arrival < cutOff) {
            state->estimatedSize -= size;
            // base() is the entry above this one: the range is this entry and everything below it.
            state->questions.erase(state->questions.begin(), entry.base());
            if (IsLogging(U8("debug")))
                LogStreamHandler(U8("debug"), U8("")) << "Memory or Time limit reached. Cleaning up.";
            return;
        }
    }
}

Instant FastQuestionCollection::Now() const
{
    return m_state.Acquire()->clock();
}

void FastQuestionCollection::SetClock(Clock clock)
{
    m_state.Acquire()->clock = std::move(clock);
}
