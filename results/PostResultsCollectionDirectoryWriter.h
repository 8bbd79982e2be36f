#pragma once
// Writes each report into the next numbered file of a buffer directory (or of the forwarding directory),
// with a copy in the input carbon-copy directory for collection reports. A file appears under its
// numbered name only once complete. A spare file of the temporary directory, when there is one, is written over
// in place of a new temporary file.

#include "platform/FileReplacingDataSink.h"
#include "results/PostResultsWriter.h"

class PostResultsCollectionDirectoryWriter : public DataReceiver, public PostResultsWriter {
public:
    explicit PostResultsCollectionDirectoryWriter(bool fast) : m_fast(fast) {}

    DataReceiver& operator()(PostResultsFileLocations& locations, QueueType queue) override;

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    bool m_fast;
    DataReceiver* m_first = nullptr;
    DataReceiver* m_second = nullptr;
    FileLocation m_temporaryDirectory;
    FileLocation m_temporaryShard;
    FileReplacingDataSink m_fileSink;
    FileReplacingDataSink m_copySink;
};
