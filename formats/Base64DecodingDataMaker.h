#pragma once
// Base64DecodingDataMaker: decodes the base64 lines of a body into bytes for a DataReceiver. Bytes outside
// the alphabet (white space, "=") are skipped; bits of an incomplete last group are dropped.

#include <cstdint>

#include "core/Base64Decoder.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/LineReceiver.h"
#include "core/Range.h"

class Base64DecodingDataMaker : public LineReceiver {
public:
    static constexpr unsigned pieceSize = 80;

    Base64DecodingDataMaker() = default;
    LineReceiver& operator()(DataReceiver& out)
    {
        m_out = &out;
        return *this;
    }

    void Start(uint64_t position) override;
    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t>) override {}
    void ReceiveEnd(uint64_t position) override;

private:
    Base64Decoder m_decoder;
    DataReceiver* m_out = &DataReceiver::Ignore();
};
