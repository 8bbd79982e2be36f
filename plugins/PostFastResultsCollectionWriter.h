#pragma once
// Keeps a posted fast-query result in memory: the whole result is collected and, when it ends, added to
// the process-wide fast-result collection (Forward for forwarding-queue content, else Collect). Collection
// results get a copy in the fast input carbon-copy directory when one is configured.

#include <string>

#include "core/StringReceiver.h"
#include "platform/FileReplacingDataSink.h"
#include "results/PostResultsWriter.h"

class PostFastResultsCollectionWriter : public DataReceiver, public PostResultsWriter {
public:
    PostFastResultsCollectionWriter() = default;

    DataReceiver& operator()(PostResultsFileLocations& locations, QueueType queue) override;

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    // FastResultTooLarge as soon as the result grows past what the collection could hold.
    void ReceiveEnd() override;

private:
    QueueType m_queue = CollectionQueue;
    uint64_t m_limit = 0;
    std::string m_text;
    StringReceiver m_textReceiver{m_text};
    DataReceiver* m_second = nullptr;
    FileReplacingDataSink m_copySink;
};
