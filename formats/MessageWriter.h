#pragma once
// MessageWriter: the reverse of MessageMaker. A MessageReceiver that writes the fields ("name: value", a
// line break inside a value becoming a line break and a tab), the empty line and the body's lines to a
// LineReceiver, normally a LineFlattener with CR LF. Names are written as given.

#include <cstdint>

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/LineMaker.h"
#include "core/LineReceiver.h"
#include "core/Range.h"
#include "formats/MessageReceiver.h"

// Passes a field value's text and folds each of its line breaks into a continuation line.
class HeaderLineWriter : public LineReceiver {
public:
    void Bind(LineReceiver& out) { m_out = &out; }
    void Start(uint64_t) override {}
    void Receive(ConstData text) override { m_out->Receive(text); }
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t) override {}

private:
    LineReceiver* m_out = &LineReceiver::Ignore();
};

// Passes the body's text and line breaks; the message writer starts and ends the output.
class MessageBodyWriter : public LineReceiver {
public:
    void Bind(LineReceiver& out) { m_out = &out; }
    void Start(uint64_t) override {}
    void Receive(ConstData text) override { m_out->Receive(text); }
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override { m_out->ReceiveLineBreak(lineBreak); }
    void ReceiveEnd(uint64_t) override {}

private:
    LineReceiver* m_out = &LineReceiver::Ignore();
};

class MessageWriter : public MessageReceiver {
public:
    MessageWriter() = default;
    explicit MessageWriter(LineReceiver& out) : m_out(&out) {}
    MessageReceiver& operator()(LineReceiver& out)
    {
        m_out = &out;
        return *this;
    }

    void Start(uint64_t position) override { m_out->Start(position); }
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t position) override { m_out->ReceiveLineBreak(Range<uint64_t>{position, position}); }
    LineReceiver& StartBody(uint64_t position) override;
    void ReceiveEnd(uint64_t position) override { m_out->ReceiveEnd(position); }

private:
    LineReceiver* m_out = &LineReceiver::Ignore();
    LineMaker m_valueLines;
    HeaderLineWriter m_headerLines;
    MessageBodyWriter m_body;
};
