#pragma once
// Keeps a posted fast-query result in memory: the whole result is collected and, when it ends, added to
// the process-wide fast-result collection (Forward for forwarding-queue content, else Collect). Collection
// results get a copy in the fast input carbon-copy directory when one is configured.
//
// Memory is reserved in the collection before it is taken, so results in flight count against the
// collection's limit with those held, by what they occupy (the text's allocation, not its length). A post
// of known length reserves that length whole before its first byte is read, or is refused at once: posts
// reserving piece by piece as they arrive would each hold a part and starve one another. A result's text
// is allocated once at that length; content that outgrows it (a decrypted envelope's inflated report) asks
// for more as it grows. What the writer still holds reserved when it is dropped is given back.

#include <cstdint>
#include <string>

#include "core/StringReceiver.h"
#include "platform/FileReplacingDataSink.h"
#include "plugins/RawFastQuestionResultCollection.h"
#include "results/PostResultsWriter.h"

class PostFastResultsCollectionWriter : public DataReceiver, public PostResultsWriter {
public:
    // bodyBytes: the length of the post whose results this writer takes (0 when unknown or empty).
    explicit PostFastResultsCollectionWriter(uint64_t bodyBytes = 0) : m_bodyBytes(bodyBytes) {}
    // Gives back what is still reserved.
    ~PostFastResultsCollectionWriter() override;
    PostFastResultsCollectionWriter(const PostFastResultsCollectionWriter&) = delete;
    PostFastResultsCollectionWriter& operator=(const PostFastResultsCollectionWriter&) = delete;

    // FastResultTooLarge when the post's length does not fit beside the results in flight.
    DataReceiver& operator()(PostResultsFileLocations& locations, QueueType queue) override;

    using DataReceiver::Receive;
    void Start() override;
    // FastResultTooLarge as soon as the result grows past what the collection could hold, alone or with the
    // other results in flight.
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    // Makes the text's allocation hold `size` bytes, reserving the new block before it is made.
    void Fit(uint64_t size);
    // Moves the text into a block made for it, charging the block as allocated; false, the text where it was,
    // when the charge is refused.
    bool MoveInto(std::string& block);
    // Whether the spare holds `bytes`, after reserving what it lacks.
    bool CoverSpare(uint64_t bytes);
    // Reserved bytes not yet given to a text. What the text takes is charged before it is taken, so this never
    // goes below zero.
    uint64_t Spare() const { return m_held - m_used; }
    // False, reserving nothing, when the bytes do not fit beside the other results in flight.
    bool TryReserve(uint64_t bytes);

    uint64_t m_bodyBytes;
    bool m_bodyReserved = false;
    // Of the reservation, what the current text's heap block and its entry's overhead take; at most m_held.
    uint64_t m_used = 0;
    QueueType m_queue = CollectionQueue;
    uint64_t m_limit = 0;
    // Reserved in flight by this writer.
    uint64_t m_held = 0;
    std::string m_text;
    StringReceiver m_textReceiver{m_text};
    DataReceiver* m_second = nullptr;
    FileReplacingDataSink m_copySink;
};
