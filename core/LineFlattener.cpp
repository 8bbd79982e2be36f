#include "core/LineFlattener.h"

const ConstData LineFlattener::cr("\r");
const ConstData LineFlattener::lf("\n");
const ConstData LineFlattener::crlf("\r\n");
const ConstData LineFlattener::space(" ");
const ConstData LineFlattener::nothing("");

void LineFlattener::Start(uint64_t) { m_target->Start(); }

void LineFlattener::Receive(ConstData text) { m_target->Receive(text); }

void LineFlattener::ReceiveLineBreak(Range<uint64_t>) { m_target->Receive(m_separator); }

void LineFlattener::ReceiveEnd(uint64_t) {
    DataReceiver* target = m_target;
    m_target = nullptr;
    target->ReceiveEnd();
}
