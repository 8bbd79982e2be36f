#pragma once
// Keeps a posted fast-query result in memory: the whole result is collected and, when it ends, added to
// the process-wide fast-result collection (Forward for forwarding-queue content, else Collect). Collection
// results get a copy in the fast input carbon-copy directory when one is configured. Its bytes are reserved
// in the collection as they arrive, so results in flight count against the collection's limit with those
// held; what the writer still holds reserved when it is dropped (a result cut short) is given back.

#include <string>

#include "core/StringReceiver.h"
#include "platform/FileReplacingDataSink.h"
#include "plugins/RawFastQuestionResultCollection.h"
#include "results/PostResultsWriter.h"

class PostFastResultsCollectionWriter : public DataReceiver, public PostResultsWriter {
public:
    PostFastResultsCollectionWriter() = default;
    ~PostFastResultsCollectionWriter() override = default;
    PostFastResultsCollectionWriter(const PostFastResultsCollectionWriter&) = delete;
    PostFastResultsCollectionWriter& operator=(const PostFastResultsCollectionWriter&) = delete;

    DataReceiver& operator()(PostResultsFileLocations& locations, QueueType queue) override;

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    // FastResultTooLarge as soon as the result grows past what the collection could hold, alone or with the
    // other results in flight.
    void ReceiveEnd() override;

private:
    void Reserve(uint64_t bytes);

    QueueType m_queue = CollectionQueue;
    RawFastQuestionResultCollection::InFlightBudget m_budget;
    BudgetReservation m_reservation{m_budget};
    std::string m_text;
    StringReceiver m_textReceiver{m_text};
    DataReceiver* m_second = nullptr;
    FileReplacingDataSink m_copySink;
};
