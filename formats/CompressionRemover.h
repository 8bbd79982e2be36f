#pragma once
// CompressionRemover: passes a stream on unchanged, or inflated when it begins with the compressed-file
// signature (formats/CompressedFileSignature.h): the 12 header bytes are then dropped and the rest goes
// through zlib. A stream shorter than the header is never taken as compressed. Inflating errors pass to
// the caller of Receive or ReceiveEnd.

#include <optional>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "formats/CompressedFileSignature.h"
#include "platform/ZlibFilter.h"

class CompressionRemover : public DataReceiver {
public:
    CompressionRemover() = default;
    explicit CompressionRemover(DataReceiver& out) : m_target(&out) {}
    DataReceiver& operator()(DataReceiver& out)
    {
        m_target = &out;
        return *this;
    }

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

    bool StreamIsCompressed() const { return m_header.Filled().StartsWith(CompressedFileSignature()); }

private:
    DataReceiver* m_target = &DataReceiver::Ignore();  // the output its owner set
    DataReceiver* m_out = nullptr;                     // that output, or the inflater in front of it
    BufferOfSize<compressedFileHeaderSize> m_header;
    std::optional<ZlibDecompressingDataMaker> m_inflater;  // a fresh one for every compressed stream
};
