#pragma once
// Writes a stream as a constructed [0] IMPLICIT OCTET STRING of indefinite length: A0 80, primitive chunks
// (04, the DER length, the bytes) of 1024 bytes, a shorter last one, then 00 00. Where the chunks fall
// depends only on the byte count, not on how the bytes arrived; no chunk is empty. The counterpart of
// crypto/ASN1IndefiniteStringDecoder.h.

#include "core/DataReceiver.h"

class ASN1IndefiniteStringEncoder : public DataReceiver {
public:
    static constexpr unsigned chunkSize = 1024;

    DataReceiver& operator()(DataReceiver& out)
    {
        m_out = &out;
        return *this;
    }

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    // Writes the buffered bytes as one chunk, when there are any.
    void Flush();

    DataReceiver* m_out = nullptr;
    unsigned m_count = 0;
    unsigned char m_storage[chunkSize];
};
