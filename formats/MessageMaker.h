#pragma once
// MessageMaker: the RFC 822-style message parser. A LineReceiver (feed it from a LineMaker) that passes the
// header fields to a MessageReceiver through its HeaderMaker and, after the first empty line, the body's
// lines to the LineReceiver that StartBody returns. Every message gets a body, possibly empty. A line of
// white space alone does not end the header.

#include <cstdint>

#include "core/ConstData.h"
#include "core/LineReceiver.h"
#include "core/Range.h"
#include "formats/HeaderMaker.h"
#include "formats/MessageReceiver.h"

class MessageMaker : public LineReceiver {
public:
    MessageMaker() = default;
    explicit MessageMaker(MessageReceiver& receiver) : m_receiver(&receiver) {}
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
    MessageReceiver* m_receiver = &MessageReceiver::Ignore();
    HeaderMaker m_header;
    bool m_lineStart = true;
    bool m_inHeader = true;
    LineReceiver* m_current = &m_header;
};
