#pragma once
// QDecodingDataMaker: the "Q" encoding of RFC 2047 encoded words: "_" is a space, "=" and two hex digits
// their byte, any other "=" text. The output does not depend on how the text is divided among calls.

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"

class QDecodingDataMaker : public DataReceiver {
public:
    QDecodingDataMaker() = default;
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
    ConstData ContinuePartialCode(ConstData data, BufferMaster& out);
    void FlushCode(BufferMaster& out);
    void SendDecoded(unsigned char high, unsigned char low, BufferMaster& out) const;
    void Put(unsigned char b, BufferMaster& out) const;

    DataReceiver* m_out = &DataReceiver::Ignore();
    BufferOfSize<3> m_partialCode;
};
