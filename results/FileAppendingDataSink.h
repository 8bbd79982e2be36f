#pragma once
// Appends a stream to the end of a file (created when missing). Only ReceiveEnd keeps what was appended:
// Reset, retargeting and destruction while the stream is open cut the file back to its earlier length.

#include "core/DataReceiver.h"
#include "platform/FileLocation.h"
#include "platform/FileWriting.h"

#include <cstdint>

class FileAppendingDataSink : public DataReceiver {
public:
    FileAppendingDataSink() = default;
    ~FileAppendingDataSink() override;
    FileAppendingDataSink(const FileAppendingDataSink&) = delete;
    FileAppendingDataSink& operator=(const FileAppendingDataSink&) = delete;

    DataReceiver& operator()(const FileLocation& target);

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;
    // Cuts an open file back to its length at Start and closes it; nothing when none is open. Never throws.
    void Reset();

private:
    FileLocation m_target;
    uint64_t m_startLength = 0;
    FileWritingPath m_file;
    FileWriter m_writer;
};
