#pragma once

// FastQuestionCollection: the bodies of the fast questions the relay received from its parent, kept in memory
// by query ID until clients have fetched them. One per process (The()); a restart empties it.
//
// Memory is bounded twice: every insertion evicts the lowest IDs while the bodies together pass the byte
// limit, and CleanUpQueues, run periodically, keeps questions from the highest ID down while they fit and
// are recent enough, cutting once at the first that is not. The cut is made in ID order, so one old entry
// takes every lower ID with it, newer or not: the highest IDs are the questions still being asked.
//
// The estimate is the sum of the stored bodies' byte lengths, changed only under the collection's one mutex.
// Arrival times come from the collection's clock (Instant::Now unless a test sets another).

#include <cstdint>
#include <functional>
#include <map>

#include "core/MutexGuarded.h"
#include "notify/SerializedFastQuestion.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/time/Instant.h"

// The setting KIVRelay/Query/MemoryLimit (mebibytes, default 100) in bytes, read anew. The product is formed
// in 64 bits and held at 4294967295: 4096 or more would otherwise wrap to a limit that drops everything.
uint32_t FastQuestionMemoryLimit();

class FastQuestionCollection {
public:
    using Clock = std::function<Instant()>;

    explicit FastQuestionCollection(Clock clock = &Instant::Now);
    FastQuestionCollection(const FastQuestionCollection&) = delete;
    FastQuestionCollection& operator=(const FastQuestionCollection&) = delete;

    // The process-wide collection, made on first use.
    static FastQuestionCollection& The();

    // True when the question was stored now. False, with nothing changed, for an ID already stored (the first
    // body stays) or a body larger than the whole limit. A stored question with the lowest ID may be evicted
    // again at once to make room; that still counts as stored.
    bool AddFastQuestion(const SerializedFastQuestion& question);
    // A copy of the stored body; empty when the ID is not stored.
    AutoUString<UTF8> GetFastQuestion(uint32_t queryId) const;
    // Bytes of body held.
    uint32_t GetCollectionSize() const;
    // Walks down from the highest ID adding up the bodies; at the first entry that passes byteLimit or arrived
    // before cutOff, removes it and every lower ID.
    void CleanUpQueues(Instant cutOff, uint32_t byteLimit);

    Instant Now() const;
    void SetClock(Clock clock);

private:
    struct Entry {
        Instant arrival;
        CopiedUString<UTF8> body;
    };
    struct State {
        std::map<uint32_t, Entry> questions;
        // 64 bits: a sum is formed before it is compared with a limit of up to 2^32 - 1.
        uint64_t estimatedSize = 0;
        Clock clock;
    };

    MutexGuarded<State> m_state;
};
