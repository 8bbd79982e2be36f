#pragma once
// "##SN001" documents: the signature, the CRC-32/BZIP2 of the payload as 4 big-endian bytes, the payload.
// In stream mode the bytes go to a receiver and the check value stays 00 00 00 00 (it cannot be known
// when the header is written); in file mode they go into a file, and the check value is written into its
// place once the payload is complete.

#include "core/DataReceiver.h"
#include "crypto/ChecksumReceiver.h"
#include "platform/FileWriting.h"

#include <cstdint>

class UncompressedFileWriter : public DataReceiver {
public:
    // Stream mode.
    DataReceiver& operator()(DataReceiver& out);
    // File mode: the document is written into the open file from the offset (the system passes 0).
    DataReceiver& operator()(FileWritingPath& file, int64_t offset);

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    DataReceiver* m_output = nullptr;
    FileWritingPath* m_file = nullptr;
    int64_t m_offset = 0;
    FileDataSink m_sink;
    ChecksumReceiver m_checksum;
};
