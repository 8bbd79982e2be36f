#pragma once
// The destination of processed reports: two queues, each handing out the receiver of its next report.

#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "results/PostResultsFileLocations.h"

// A fast-query result larger than the memory that holds fast results ("ResultsMemoryLimit"): it is not kept,
// and the poster hears so (413).
class FastResultTooLarge : public DebuggableException {};

class PostResultsWriter {
public:
    enum QueueType { CollectionQueue = 0, ForwardingQueue = 1 };

    virtual ~PostResultsWriter() = default;
    // Prepares the destination of the next report in the queue; the receiver takes the report's bytes.
    virtual DataReceiver& operator()(PostResultsFileLocations& locations, QueueType queue) = 0;
};
