#pragma once

// Whether and where files already on disk are indexed by an outside indexer, as the hash index reads it.
// GatherOptionsManager (gather/) implements it.

#include <cstdint>

#include "platform/FileLocation.h"

class HashIndexOptions {
public:
    virtual ~HashIndexOptions() = default;

    virtual FileLocation GetHashIndexPath() const = 0;
    virtual FileLocation GetUrlIndexPath() const = 0;
    // The file that asks the indexer for a new index.
    virtual FileLocation GetIndexerTriggerPath() const = 0;
    // Seconds to wait for a new index.
    virtual uint32_t GetIndexerWaitTime() const = 0;
    virtual bool GetHasHashIndex() const = 0;
    virtual bool GetHasUrlIndex() const = 0;
};
