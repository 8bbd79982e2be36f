#pragma once
// HeaderMaker: the header half of the message parser. A LineReceiver that turns header lines into field
// events: names lower-cased, the white space after the ":" skipped, every fold (a line break and the white
// space that begins the next line) given to the value as one space. A line without ":" is dropped with its
// continuation lines; a name of 48 bytes or more is skipped with its value. It sends no ReceiveEnd to the
// message receiver.

#include <cstdint>

#include "core/Buffer.h"
#include "core/ByteSet.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/LineReceiver.h"
#include "core/Range.h"
#include "formats/MessageReceiver.h"

class HeaderMaker : public LineReceiver {
public:
    static constexpr unsigned nameCapacity = 48;

    HeaderMaker() = default;
    explicit HeaderMaker(MessageReceiver& receiver) : m_receiver(&receiver) {}
    LineReceiver& operator()(MessageReceiver& receiver)
    {
        m_receiver = &receiver;
        return *this;
    }

    void Start(uint64_t position) override;
    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t position) override;

private:
    using Step = ConstData (HeaderMaker::*)(ConstData text);
    ConstData StartHeaderLine(ConstData text);
    ConstData HandleFieldName(ConstData text);
    ConstData EatWhiteSpace(ConstData text);
    ConstData PassText(ConstData text);

    MessageReceiver* m_receiver = &MessageReceiver::Ignore();
    const ByteSet* m_whiteSpace = nullptr;
    Step m_step = &HeaderMaker::StartHeaderLine;
    BufferOfSize<nameCapacity> m_name;
    DataReceiver* m_value = &DataReceiver::Ignore();
    Range<uint64_t> m_lastLineBreak;
    bool m_fieldOpen = false;
};
