#pragma once
// Writes each report into the next numbered file of a buffer directory (or of the forwarding directory),
// with a copy in the input carbon-copy directory for collection reports. A file appears under its
// numbered name only once complete. A spare file of the temporary directory, when there is one, is written over
// in place of a new temporary file. A long report's bytes are started on their way to the disk as they come
// (every megabyte), so that forcing the finished file there before its answer waits for little.

#include <cstdint>

#include "platform/FileReplacingDataSink.h"
#include "results/PostResultsWriter.h"

class PostResultsCollectionDirectoryWriter : public DataReceiver, public PostResultsWriter {
public:
    explicit PostResultsCollectionDirectoryWriter(bool fast) : m_fast(fast) {}
    ~PostResultsCollectionDirectoryWriter() override;
    PostResultsCollectionDirectoryWriter(const PostResultsCollectionDirectoryWriter&) = delete;
    PostResultsCollectionDirectoryWriter& operator=(const PostResultsCollectionDirectoryWriter&) = delete;

    DataReceiver& operator()(PostResultsFileLocations& locations, QueueType queue) override;

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    // Starts the writeback of what the queue file's temporary file holds past what was started before.
    void StartWriteback();
    void CloseWriteback();

    bool m_fast;
    int m_writebackFd = -1;
    uint64_t m_written = 0;
    uint64_t m_writebackStarted = 0;
    DataReceiver* m_first = nullptr;
    DataReceiver* m_second = nullptr;
    FileLocation m_temporaryDirectory;
    FileLocation m_temporaryShard;
    FileReplacingDataSink m_fileSink;
    FileReplacingDataSink m_copySink;
};
