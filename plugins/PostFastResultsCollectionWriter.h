#pragma once
// Keeps a posted fast-query result in memory: the whole result is collected and, when it ends, added to
// the process-wide fast-result collection (Forward for forwarding-queue content, else Collect). Collection
// results get a copy in the fast input carbon-copy directory when one is configured.

#include <string>

#include "core/DebuggableException.h"
#include "core/StringReceiver.h"
#include "platform/FileReplacingDataSink.h"
#include "results/PostResultsWriter.h"

// The result alone is larger than "ResultsMemoryLimit": it was not kept, and the poster should hear so.
class FastResultTooLarge : public DebuggableException {};

class PostFastResultsCollectionWriter : public DataReceiver, public PostResultsWriter {
public:
    PostFastResultsCollectionWriter() = default;

    DataReceiver& operator()(PostResultsFileLocations& locations, QueueType queue) override;

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    // FastResultTooLarge when the collection cannot hold the result at all.
    void ReceiveEnd() override;

private:
    QueueType m_queue = CollectionQueue;
    std::string m_text;
    StringReceiver m_textReceiver{m_text};
    DataReceiver* m_second = nullptr;
    FileReplacingDataSink m_copySink;
};
